// kdr740-fifo eeprom on emulated chips through real libftdi: images and chips that libftdi
// alone would have read wrong or failed on.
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

// A test fills a FakeChipConfig, calls plug() once and then run() as often as it needs. The chip
// keeps its state between runs, so a later run sees what an earlier one wrote.
class EepromCommandOnChip : public ::testing::Test {
protected:
    // The one chip the device list sees.
    void plug(const testing::FakeChipConfig &config) {
        bus.addChip(config);
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(makeUsbBackend());
        DeviceList::instance().resetForTests(std::move(backends));
    }
    // Runs before the members are destroyed, so the backends are dropped while the fake bus still
    // exists.
    void TearDown() override { DeviceList::instance().resetForTests({}); }
    int run(QStringList args) {
        // Starts each run with an empty console, so that output of an earlier run cannot satisfy a
        // later check.
        console = RecordingConsole{};
        args.prepend(QStringLiteral("kdr740-fifo"));
        // Goes in after the program name: {"-s", "FT7KDR01"} ends up as {"kdr740-fifo", "eeprom",
        // "-s", "FT7KDR01"}.
        args.insert(1, QStringLiteral("eeprom"));
        return cli::runCommandLine(args, console, nullptr);
    }

    testing::FakeUsbBus bus;
    RecordingConsole console;
    QTemporaryDir dir;
};

TEST_F(EepromCommandOnChip, ALatencyThatCannotBePutBackIsAWarning) {
    testing::FakeChipConfig config;
    eepromImage::ImageSettings uart;
    uart.channelA = ChannelType::Uart;
    uart.serial = config.serial;
    config.eeprom = eepromImage::build(uart);
    // The chip reports this value as its timer, but libftdi sets only 1 to 255, so the old value
    // cannot be restored after the write. The change itself still counts as written.
    config.latency = 0;
    plug(config);
    ASSERT_EQ(run({"-s", "FT7KDR01", "--set-fifo", "--yes", "--json", "--backup",
                   dir.filePath(QStringLiteral("uart.bin"))}),
              cli::kExitPass)
        << console.err.toStdString();
    const QJsonObject json = console.json();
    EXPECT_EQ(json[u"outcome"].toString(), u"written");
    const QJsonArray warnings = json[u"warnings"].toArray();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].toString().contains(u"latency timer"));
    EXPECT_TRUE(console.err.contains("kdr740-fifo: warning: the latency timer"))
        << console.err.toStdString();
}

TEST_F(EepromCommandOnChip, AnImageWithoutAZeroByteIsABadChecksumThatForceRepairs) {
    testing::FakeChipConfig config;
    std::vector<std::uint8_t> image(256);
    // Runs 1 to 255 and then starts over: index 254 gives 255 and index 255 gives 1, so no byte is
    // ever 0.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i % 255 + 1);
    config.eeprom = image;
    plug(config);
    ASSERT_EQ(run({"-s", "FT7KDR01"}), cli::kExitPass) << console.err.toStdString();
    EXPECT_TRUE(console.out.contains("image: bad checksum\n")) << console.out.toStdString();
    ASSERT_EQ(run({"-s", "FT7KDR01", "--set-fifo", "--yes", "--force", "--backup",
                   dir.filePath(QStringLiteral("bad.bin"))}),
              cli::kExitPass)
        << console.err.toStdString();
    // Reads the same chip again, so this judges what the forced write left in its EEPROM.
    ASSERT_EQ(run({"-s", "FT7KDR01"}), cli::kExitPass);
    EXPECT_TRUE(console.out.contains("image: good\n")) << console.out.toStdString();
    EXPECT_TRUE(console.out.contains("channel A: 245 FIFO")) << console.out.toStdString();
}

} // namespace
} // namespace kdr740::device
