// Bringing up emulated chips through real libusb and libftdi: a blank chip without a serial,
// parts of 128 and 256 bytes, a full-speed port and a chip this user may not open.
#include "FakeFtdi.h"

#include "Commands.h"
#include "DeviceList.h"
#include "EepromImage.h"
#include "ExitStatus.h"
#include "RecordingConsole.h"
#include "usb/UsbBackend.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kdr740::device {
namespace {

using cli::test::RecordingConsole;

// Describes a chip with no serial and an empty EEPROM image; part is the memory's size in bytes,
// given apart from the image.
testing::FakeChipConfig blankChip(std::uint8_t port, std::size_t part, bool fullSpeed) {
    testing::FakeChipConfig config;
    config.port = port;
    config.serial.clear();
    config.eeprom = std::vector<std::uint8_t>{};
    config.eepromBytes = part;
    config.fullSpeed = fullSpeed;
    return config;
}

// Each test follows the same order: plug the chips, deny opening where wanted, call useUsb, then
// run a command and read its JSON. References returned by plug are used only until the next
// freshBus, which replaces the bus.
class BringUpOnChip : public ::testing::Test {
protected:
    // A bus of its own for each case; the chips go on it before the libusb context that is to
    // see them.
    void freshBus() {
        // Dropping the backends first lets go of whatever still uses the old bus.
        DeviceList::instance().resetForTests({});
        testing::allowAllOpens();
        // The old bus has to be destroyed before the new one is built. Assigning alone would
        // construct the new one while the old still existed.
        bus.reset();
        bus = std::make_unique<testing::FakeUsbBus>();
    }
    testing::FakeFtdiChip &plug(const testing::FakeChipConfig &config) {
        return bus->addChip(config);
    }
    void useUsb() {
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(makeUsbBackend());
        // A failed assertion returns from this helper only, and the backends from before stay in
        // place.
        ASSERT_TRUE(backends.back());
        DeviceList::instance().resetForTests(std::move(backends));
    }
    void SetUp() override { freshBus(); }
    // Every handle is closed and the libusb context gone before the fake bus goes.
    void TearDown() override {
        DeviceList::instance().resetForTests({});
        testing::allowAllOpens();
        bus.reset();
    }
    int run(QStringList args) {
        // A fresh console keeps the output of an earlier run out of the JSON that the test parses
        // next.
        console = RecordingConsole{};
        args.prepend(QStringLiteral("kdr740-fifo"));
        return cli::runCommandLine(args, console, nullptr);
    }
    // Gives one "check:verdict" string for each check, in the order of the report, so that a
    // single comparison covers order, results and checks left out.
    QStringList verdicts() const {
        QStringList out;
        for (const QJsonValue &check : console.json()[u"checks"].toArray())
            out << check[u"check"].toString() + u':' + check[u"verdict"].toString();
        return out;
    }

    std::unique_ptr<testing::FakeUsbBus> bus;
    RecordingConsole console;
    QTemporaryDir dir;
};

TEST_F(BringUpOnChip, ListShowsLocationSerialSpeedDriverAndPermission) {
    plug({});
    plug(blankChip(2, 256, true));
    testing::FakeChipConfig locked;
    locked.port = 3;
    locked.serial = "FT7KDR03";
    // The denial goes by device node, which exists only once the chip is plugged in, and it is set
    // before the backend starts looking at the bus.
    testing::denyOpen(plug(locked).devnode());
    useUsb();
    ASSERT_EQ(run({"list", "--json"}), cli::kExitPass);
    const QJsonArray devices = console.json()[u"devices"].toArray();
    // Asserted, because the loop below indexes three entries.
    ASSERT_EQ(devices.size(), 3) << console.out.toStdString();
    const struct {
        const char *location, *serial, *speed;
        bool driver, permitted;
    } expected[] = {
        {"1-1", "FT7KDR01", "high", true, true},
        {"1-2", "", "full", true, true},
        // Without the permission only sysfs can tell of a driver; the emulation has none there.
        {"1-3", "", "high", false, false},
    };
    for (int i = 0; i < 3; ++i) {
        const auto &e = expected[i];
        const QJsonObject d = devices[i].toObject();
        EXPECT_EQ(d[u"location"].toString(), QString::fromLatin1(e.location)) << i;
        EXPECT_EQ(d[u"serial"].toString(), QString::fromLatin1(e.serial)) << i;
        EXPECT_EQ(d[u"speed"].toString(), QString::fromLatin1(e.speed)) << i;
        // The driver's name is not compared, only whether one is reported.
        EXPECT_EQ(!d[u"kernel_driver"].toString().isEmpty(), e.driver) << i;
        EXPECT_EQ(d[u"permitted"].toBool(), e.permitted) << i;
    }
}

TEST_F(BringUpOnChip, ANewSerialGoesOntoABlankPartOfEitherSize) {
    // The whole sequence is repeated on a new bus for each size, so the second part starts out
    // blank as well.
    for (const std::size_t part : {std::size_t{128}, std::size_t{256}}) {
        freshBus();
        testing::FakeFtdiChip &chip = plug(blankChip(1, part, false));
        useUsb();
        // The size is part of the name, giving blank128.bin and blank256.bin, so the two runs
        // don't share a backup file.
        const QString backup = dir.filePath(QStringLiteral("blank%1.bin").arg(part));
        ASSERT_EQ(run({"eeprom", "--location", "1-1", "--set-fifo", "--force", "--yes",
                       "--new-serial", "KDR740A1", "--backup", backup, "--json"}),
                  cli::kExitPass)
            << part << console.err.toStdString();
        std::vector<std::uint8_t> held = chip.eeprom();
        if (held.size() == 128)
            held.insert(held.end(), held.begin(), held.end());
        const EepromContents contents = eepromImage::decode(ChipType::Ft232H, held);
        // The part started blank, so a decoded image with a good checksum shows that the command
        // wrote a complete one.
        EXPECT_FALSE(contents.blank || contents.badChecksum) << part;
        EXPECT_EQ(contents.size, part) << part;
        EXPECT_EQ(contents.serial, "KDR740A1") << part;
        // Asserted, because the next line reads the first channel.
        ASSERT_FALSE(contents.channels.empty()) << part;
        EXPECT_EQ(contents.channels[0].type, ChannelType::Fifo245) << part;
    }
}

TEST_F(BringUpOnChip, TheDoctorOnEmulatedChips) {
    // The denied chip has no eeprom or reception entry at all, since the list is compared whole.
    // The blank chip can still be opened, but as it sends nothing, reception is only a warning;
    // the failures for speed and eeprom decide its exit status.
    const struct {
        const char *what;
        testing::FakeChipConfig chip;
        bool streams;
        bool denied;
        QStringList verdicts;
        int status;
    } cases[] = {
        {"a ready board streaming",
         {},
         true,
         false,
         {"bus:OK", "speed:OK", "permission:OK", "driver:OK", "eeprom:OK", "open:OK",
          "reception:OK"},
         cli::kExitPass},
        {"a blank chip on a full-speed port",
         blankChip(1, 128, true),
         false,
         false,
         {"bus:OK", "speed:FAIL", "permission:OK", "driver:OK", "eeprom:FAIL", "open:OK",
          "reception:WARN"},
         cli::kExitFail},
        {"a chip this user may not open",
         {},
         false,
         true,
         {"bus:OK", "speed:OK", "permission:FAIL", "driver:OK", "open:FAIL"},
         cli::kExitFail},
    };
    for (const auto &c : cases) {
        freshBus();
        testing::FakeFtdiChip &chip = plug(c.chip);
        if (c.denied)
            testing::denyOpen(chip.devnode());
        // The lambda is mutable so that the counter carries on from one call to the next. It wraps
        // from 255 to 0, giving an unbroken 8-bit count however the reads are split.
        if (c.streams)
            chip.setStream([next = std::uint8_t{0}](std::uint8_t *out, std::size_t max) mutable {
                for (std::size_t i = 0; i < max; ++i)
                    out[i] = next++;
                return max;
            });
        useUsb();
        // Expected rather than asserted, so that a wrong status still lets the verdicts be
        // compared and the stream be removed below.
        EXPECT_EQ(run({"doctor", "--location", "1-1", "--json"}), c.status) << c.what;
        EXPECT_EQ(verdicts(), c.verdicts) << c.what << "\n" << console.out.toStdString();
        if (c.denied) {
            EXPECT_TRUE(console.out.contains("no permission")) << console.out.toStdString();
        }
        // The stream is taken off while the reference is still valid; the next pass replaces the
        // bus.
        chip.setStream({});
    }
}

} // namespace
} // namespace kdr740::device
