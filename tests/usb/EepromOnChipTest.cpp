// The EEPROM of an emulated chip through real libftdi: what it decodes, and changing it
// safely (backup, write, read back).
#include "FakeFtdi.h"

#include "BackupFile.h"
#include "DeviceList.h"
#include "EepromChange.h"
#include "EepromImage.h"
#include "PreflightLine.h"
#include "usb/UsbBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace kdr740::device {
namespace {

using testing::FakeChipConfig;
namespace safe = kdr740::eeprom;

// Builds a valid image in which just the chip, channel A, the driver and the serial vary.
// EmulatedChip opens its chip by the serial FT7KDR01, which is the default here as well.
std::vector<std::uint8_t> imageOf(ChipType chip, ChannelType a, ChannelDriver driver,
                                  const std::string &serial = "FT7KDR01") {
    eepromImage::ImageSettings wanted;
    wanted.chip = chip;
    wanted.channelA = a;
    wanted.driver = driver;
    wanted.manufacturer = "FTDI";
    wanted.product = "KDR-740 FIFO";
    wanted.serial = serial;
    return eepromImage::build(wanted);
}

std::vector<std::uint8_t> badChecksum(std::vector<std::uint8_t> image) {
    // The checksum is the last word of a 256-byte image, bytes 0xfe and 0xff. Flipping one bit of
    // it leaves all the settings intact but no longer matching.
    image[0xfe] ^= 0x01;
    return image;
}

// Channel A's type code 3, which no chip defines; libftdi's own decoder calls it UART.
std::vector<std::uint8_t> unknownTypeA(std::vector<std::uint8_t> image) {
    // The type sits in the low three bits, and the other five are kept: 0x08 becomes 0x0b. The
    // checksum is then stored anew, so the type is the one thing wrong with the image.
    image[0] = static_cast<std::uint8_t>((image[0] & ~0x07) | 0x03);
    eepromImage::storeChecksum(image, image.size());
    return image;
}

// Not one zero byte, and a bad checksum: libftdi's own read searches such an image for a
// string's end and runs past it.
std::vector<std::uint8_t> noZeroByte() {
    std::vector<std::uint8_t> image(256);
    // Index 0 gives 1, index 254 gives 255 and index 255 gives 1 again.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i % 255 + 1);
    return image;
}

// An image to put on a chip, with what readEeprom() must then report. Where the image is blank or
// its checksum is bad, no channels and no strings are expected, even if the bytes still hold them.
struct ChipCase {
    const char *name;
    ChipType chip;
    std::vector<std::uint8_t> image; // empty: blank
    bool blank;
    bool badChecksum;
    std::vector<ChannelSetting> channels;
    std::string manufacturer, product, serial;
};

// The FT232H cases with a good image expect one channel, the FT2232H cases two. Channel B of an
// FT2232H is expected as UART whatever channel A was set to, with the same driver as A.
std::vector<ChipCase> chipCases() {
    using enum ChannelType;
    const ChannelSetting fifoD2xx{Fifo245, ChannelDriver::D2xx};
    return {
        {"FT232H_FIFO",
         ChipType::Ft232H,
         imageOf(ChipType::Ft232H, Fifo245, ChannelDriver::D2xx),
         false,
         false,
         {fifoD2xx},
         "FTDI",
         "KDR-740 FIFO",
         "FT7KDR01"},
        {"FT232H_UART_VCP",
         ChipType::Ft232H,
         imageOf(ChipType::Ft232H, Uart, ChannelDriver::Vcp),
         false,
         false,
         {{Uart, ChannelDriver::Vcp}},
         "FTDI",
         "KDR-740 FIFO",
         "FT7KDR01"},
        {"FT232H_blank", ChipType::Ft232H, {}, true, false, {}, "", "", ""},
        {"FT232H_bad_checksum",
         ChipType::Ft232H,
         badChecksum(imageOf(ChipType::Ft232H, Fifo245, ChannelDriver::D2xx)),
         false,
         true,
         {},
         "",
         "",
         ""},
        {"FT2232H_A_unknown",
         ChipType::Ft2232H,
         unknownTypeA(imageOf(ChipType::Ft2232H, Uart, ChannelDriver::Vcp)),
         false,
         false,
         {{Unknown, ChannelDriver::Vcp}, {Uart, ChannelDriver::Vcp}},
         "FTDI",
         "KDR-740 FIFO",
         "FT7KDR01"},
        {"FT232H_no_zero_byte", ChipType::Ft232H, noZeroByte(), false, true, {}, "", "", ""},
        {"FT2232H_A_FIFO_B_UART",
         ChipType::Ft2232H,
         imageOf(ChipType::Ft2232H, Fifo245, ChannelDriver::D2xx),
         false,
         false,
         {fifoD2xx, {Uart, ChannelDriver::D2xx}},
         "FTDI",
         "KDR-740 FIFO",
         "FT7KDR01"},
    };
}

// One emulated chip with the given EEPROM, the only one the device list sees, open.
class EmulatedChip {
public:
    // No image: the emulator's own, a board ready for use.
    EmulatedChip(ChipType type, std::optional<std::vector<std::uint8_t>> image)
        : EmulatedChip(configFor(type, std::move(image))) {}
    // The order matters: the chip is put on the bus, then the device list gets a fresh USB backend
    // as its only one, and then the chip is opened. A constructor cannot use ASSERT, so a failed
    // open is recorded here and leaves the test to check the handle before relying on it.
    explicit EmulatedChip(const FakeChipConfig &config) {
        chip = &bus.addChip(config);
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(makeUsbBackend());
        DeviceList::instance().resetForTests(std::move(backends));
        EXPECT_EQ(FT_OpenEx("FT7KDR01", FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    }
    // Every handle is closed and the libusb context gone before the fake bus goes.
    ~EmulatedChip() { DeviceList::instance().resetForTests({}); }

    // An FT2232H gets its own product id and release number, while other types keep the defaults
    // of FakeChipConfig. The release matters beyond the descriptor, because the emulator also
    // picks the chip type of its own ready image by it.
    static FakeChipConfig configFor(ChipType type, std::optional<std::vector<std::uint8_t>> image) {
        FakeChipConfig config;
        // Unset and empty differ: unset gives the emulator's ready image, while an empty vector
        // gives a blank EEPROM, all 0xff.
        config.eeprom = std::move(image);
        if (type == ChipType::Ft2232H) {
            config.productId = 0x6010;
            config.release = 0x0700;
        }
        return config;
    }

    testing::FakeUsbBus bus;
    // Owned by the bus and valid as long as it is. Tests use it to look at the EEPROM directly,
    // past the code under test.
    testing::FakeFtdiChip *chip = nullptr;
    FT_HANDLE handle = nullptr;
};

class EepromOnChipTest : public ::testing::TestWithParam<ChipCase> {};

// Runs once for each entry of chipCases().
TEST_P(EepromOnChipTest, DecodesWhatTheChipHolds) {
    const ChipCase &c = GetParam();
    EmulatedChip emulated(c.chip, c.image);
    ASSERT_NE(emulated.handle, nullptr);
    EepromContents contents;
    ASSERT_EQ(readEeprom(emulated.handle, contents), FT_OK);
    EXPECT_EQ(contents.chip, c.chip);
    EXPECT_EQ(contents.blank, c.blank);
    EXPECT_EQ(contents.badChecksum, c.badChecksum);
    EXPECT_EQ(contents.channels, c.channels);
    EXPECT_EQ(contents.manufacturer, c.manufacturer);
    EXPECT_EQ(contents.product, c.product);
    EXPECT_EQ(contents.serial, c.serial);
    // The raw bytes must come through unchanged even when nothing could be decoded from them.
    EXPECT_EQ(contents.image, emulated.chip->eeprom());
    // A blank chip still returns 256 bytes of 0xff as its image, but reports a size of 0.
    EXPECT_EQ(contents.size, c.blank ? 0u : 256u);
}

TEST(EepromOnChip, TheEmulatorsOwnChipIsReadyForFifo) {
    EmulatedChip emulated(ChipType::Ft232H, std::nullopt);
    // No line means that the preflight has nothing to complain about.
    EXPECT_EQ(safe::eepromPreflightLine(emulated.handle), std::nullopt);
    EepromContents contents;
    ASSERT_EQ(readEeprom(emulated.handle, contents), FT_OK);
    EXPECT_EQ(contents.product, "KDR-740 FIFO");
    EXPECT_EQ(contents.serial, "FT7KDR01");
}

// The case name becomes part of the test name, so it may hold only letters, digits and underscores
// and must be unique.
INSTANTIATE_TEST_SUITE_P(Images, EepromOnChipTest, ::testing::ValuesIn(chipCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EepromOnChip, ClosedOrUnknownHandleIsRefused) {
    EmulatedChip emulated(ChipType::Ft232H,
                          imageOf(ChipType::Ft232H, ChannelType::Uart, ChannelDriver::D2xx));
    EepromContents contents;
    EXPECT_NE(readEeprom(nullptr, contents), FT_OK);
    ASSERT_EQ(FT_Close(emulated.handle), FT_OK);
    // The handle keeps its old value after the close, so this checks that a stale handle is
    // recognized and not just a null one.
    EXPECT_NE(readEeprom(emulated.handle, contents), FT_OK);
    EXPECT_NE(writeEeprom(emulated.handle, std::vector<std::uint8_t>(256, 0)), FT_OK);
    // With no readable EEPROM the preflight stays silent; it does not turn the failed read into a
    // line of its own.
    EXPECT_EQ(safe::eepromPreflightLine(emulated.handle), std::nullopt);
}

// A scratch folder for backup files, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kdr740-eeprom-XXXXXX");
        // mkdtemp() replaces the X characters in place, which is why it gets the string's own
        // buffer. The path is kept only on success, so after a failure the destructor has an empty
        // path and removes nothing.
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~ScratchFolder() {
        // Takes the error of a failed removal, which would otherwise be thrown out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A file that is missing or cannot be read gives an empty vector, which then fails the comparison
// with an image.
std::vector<std::uint8_t> fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EepromOnChip, SetFifoWritesOnlyChannelAAndTheChecksumAndRestoreUndoesIt) {
    const auto uart = imageOf(ChipType::Ft232H, ChannelType::Uart, ChannelDriver::D2xx);
    EmulatedChip emulated(ChipType::Ft232H, uart);
    ScratchFolder folder;
    EXPECT_EQ(safe::eepromPreflightLine(emulated.handle),
              "EEPROM: channel A is UART, not 245 FIFO; FIFO modes pass no data until it is set "
              "(kdr740-fifo eeprom --set-fifo)");

    EepromContents before;
    ASSERT_EQ(readEeprom(emulated.handle, before), FT_OK);
    // The plan is made from the contents just read, and its last argument is the force flag.
    // applyPlan() saves the old image to the given path as part of the change.
    const safe::Outcome set = safe::applyPlan(
        emulated.handle, before, safe::planSetFifo(before, false), folder.file("uart.bin"));
    ASSERT_TRUE(set.written()) << set.message;
    // The numbers are word addresses: word 0 is bytes 0 and 1, with the type of channel A, and
    // word 127 is bytes 254 and 255, the checksum. A change that rewrote the whole image would
    // fail here.
    EXPECT_EQ(emulated.chip->eepromWrites(), (std::vector<std::uint16_t>{0, 127}));
    EXPECT_EQ(fileBytes(folder.file("uart.bin")), uart);
    EXPECT_EQ(eepromImage::decode(ChipType::Ft232H, emulated.chip->eeprom()).channels.at(0).type,
              ChannelType::Fifo245);
    EXPECT_EQ(safe::eepromPreflightLine(emulated.handle), std::nullopt);

    EepromContents now;
    // Read again because the restore has to be planned against what the chip holds after the first
    // change, not against the old contents.
    ASSERT_EQ(readEeprom(emulated.handle, now), FT_OK);
    std::vector<std::uint8_t> backup;
    std::string error;
    ASSERT_TRUE(safe::loadBackup(folder.file("uart.bin"), backup, error)) << error;
    const safe::Outcome restored = safe::applyPlan(
        emulated.handle, now, safe::planRestore(now, backup, false), folder.file("fifo.bin"));
    ASSERT_TRUE(restored.written()) << restored.message;
    EXPECT_EQ(emulated.chip->eeprom(), uart);
    // A restore is a change like any other and makes its own backup, here of the FIFO image it
    // replaced.
    EXPECT_EQ(fileBytes(folder.file("fifo.bin")), now.image);
}

TEST(EepromOnChip, AWriteThatReadsBackWrongFailsAndKeepsTheBackup) {
    const auto uart = imageOf(ChipType::Ft232H, ChannelType::Uart, ChannelDriver::D2xx);
    EmulatedChip emulated(ChipType::Ft232H, uart);
    ScratchFolder folder;
    // Flips bit 8 of each word on its way into the EEPROM, so a word sent as 0x1234 is stored as
    // 0x1334. The write requests themselves still succeed, and the damage shows only on reading
    // back.
    emulated.chip->setEepromWriteFault(0x0100);
    EepromContents before;
    ASSERT_EQ(readEeprom(emulated.handle, before), FT_OK);
    const safe::Outcome set = safe::applyPlan(
        emulated.handle, before, safe::planSetFifo(before, false), folder.file("backup.bin"));
    EXPECT_FALSE(set.written());
    EXPECT_NE(set.message.find("reads back other than written"), std::string::npos) << set.message;
    // The message has to name the backup, as that file is now the way back to the old image.
    EXPECT_NE(set.message.find(folder.file("backup.bin")), std::string::npos) << set.message;
    EXPECT_EQ(fileBytes(folder.file("backup.bin")), uart);
}

TEST(EepromOnChip, NothingIsWrittenWithoutANewBackupOrOnABlankChip) {
    ScratchFolder folder;
    {
        // The inner scope destroys this chip before the next one is made. Each EmulatedChip resets
        // the one shared device list, so two of them must not overlap.
        EmulatedChip emulated(ChipType::Ft232H,
                              imageOf(ChipType::Ft232H, ChannelType::Uart, ChannelDriver::D2xx));
        // The backup path is already taken. The change has to stop there, with no word written and
        // the older file left as it was.
        std::ofstream(folder.file("old.bin")) << "an older backup";
        EepromContents before;
        ASSERT_EQ(readEeprom(emulated.handle, before), FT_OK);
        const safe::Outcome set = safe::applyPlan(
            emulated.handle, before, safe::planSetFifo(before, false), folder.file("old.bin"));
        EXPECT_FALSE(set.written());
        EXPECT_TRUE(emulated.chip->eepromWrites().empty());
        EXPECT_EQ(fileBytes(folder.file("old.bin")),
                  (std::vector<std::uint8_t>{'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'b', 'a',
                                             'c', 'k', 'u', 'p'}));
    }
    {
        EmulatedChip emulated(ChipType::Ft232H, std::vector<std::uint8_t>{}); // blank
        EepromContents blank;
        ASSERT_EQ(readEeprom(emulated.handle, blank), FT_OK);
        const safe::Outcome refused = safe::applyPlan(
            emulated.handle, blank, safe::planSetFifo(blank, false), folder.file("blank.bin"));
        EXPECT_FALSE(refused.written());
        EXPECT_TRUE(emulated.chip->eepromWrites().empty());
        // The refusal comes before any backup is made, which also leaves the name free for the
        // forced run below.
        EXPECT_FALSE(std::filesystem::exists(folder.file("blank.bin")));

        const safe::Outcome forced = safe::applyPlan(
            emulated.handle, blank, safe::planSetFifo(blank, true), folder.file("blank.bin"));
        ASSERT_TRUE(forced.written()) << forced.message;
        EepromContents after;
        ASSERT_EQ(readEeprom(emulated.handle, after), FT_OK);
        EXPECT_FALSE(after.badChecksum);
        ASSERT_EQ(after.channels.size(), 1u);
        EXPECT_EQ(after.channels[0].type, ChannelType::Fifo245);
        // Even a blank EEPROM is backed up byte for byte, as 256 bytes of 0xff.
        EXPECT_EQ(fileBytes(folder.file("blank.bin")), std::vector<std::uint8_t>(256, 0xff));
    }
}

// Turns a result into text, so that a mismatch prints words instead of a bare enum value. Results
// without a name of their own share "other", so a table entry should use one of the three named
// ones.
const char *resultName(safe::Result result) {
    switch (result) {
    case safe::Result::Written:
        return "written";
    case safe::Result::AlreadyDone:
        return "already done";
    case safe::Result::Refused:
        return "refused";
    default:
        return "other";
    }
}

// The outcomes a whole change comes to on the emulated chip, through real libftdi.
TEST(EepromOnChip, Outcomes) {
    const auto uart = imageOf(ChipType::Ft232H, ChannelType::Uart, ChannelDriver::D2xx);
    const auto dualUart = imageOf(ChipType::Ft2232H, ChannelType::Uart, ChannelDriver::D2xx);
    eepromImage::ImageSettings small;
    // Builds an image for a 128-byte part. Inverting a byte in its middle then leaves the stored
    // checksum wrong.
    small.size = 128;
    auto bad93c46 = eepromImage::build(small);
    bad93c46[0x20] ^= 0xff;
    const struct {
        const char *name;
        ChipType chip;
        std::optional<std::vector<std::uint8_t>> image; // unset: the emulator's own
        // Size of the emulated EEPROM in bytes, which has to agree with the size of the image.
        std::size_t part;
        // Timer value the chip starts with. 16 can be put back after a write; 0 cannot and brings
        // the warning.
        std::uint8_t latency;
        std::optional<std::vector<std::uint8_t>> restore; // unset: set-fifo
        bool force;
        safe::Result result;
        // Whether exactly one warning is expected, or none.
        bool warned;
    } cases[] = {
        {"set-fifo", ChipType::Ft232H, uart, 256, 16, {}, false, safe::Result::Written, false},
        {"set-fifo on FIFO",
         ChipType::Ft232H,
         {},
         256,
         16,
         {},
         false,
         safe::Result::AlreadyDone,
         false},
        {"set-fifo on an unknown type",
         ChipType::Ft2232H,
         unknownTypeA(dualUart),
         256,
         16,
         {},
         false,
         safe::Result::Refused,
         false},
        {"set-fifo on an unknown type, forced",
         ChipType::Ft2232H,
         unknownTypeA(dualUart),
         256,
         16,
         {},
         true,
         safe::Result::Written,
         false},
        {"set-fifo on no zero byte",
         ChipType::Ft232H,
         noZeroByte(),
         256,
         16,
         {},
         false,
         safe::Result::Refused,
         false},
        {"set-fifo on no zero byte, forced",
         ChipType::Ft232H,
         noZeroByte(),
         256,
         16,
         {},
         true,
         safe::Result::Written,
         false},
        {"set-fifo on a bad 93C46, forced",
         ChipType::Ft232H,
         bad93c46,
         128,
         16,
         {},
         true,
         safe::Result::Written,
         false},
        {"set-fifo with a latency that cannot be put back",
         ChipType::Ft232H,
         uart,
         256,
         0,
         {},
         false,
         safe::Result::Written,
         true},
        {"restore of the image held", ChipType::Ft232H, uart, 256, 16, uart, false,
         safe::Result::AlreadyDone, false},
        {"restore of an FT232H image onto an FT2232H", ChipType::Ft2232H, dualUart, 256, 16, uart,
         true, safe::Result::Refused, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration is made first and then adjusted, as the constructor taking a chip type
        // and an image has no way to set the part's size or the latency.
        FakeChipConfig config = EmulatedChip::configFor(c.chip, c.image);
        config.eepromBytes = c.part;
        config.latency = c.latency;
        EmulatedChip emulated(config);
        ASSERT_NE(emulated.handle, nullptr);
        ScratchFolder folder;
        EepromContents before;
        ASSERT_EQ(readEeprom(emulated.handle, before), FT_OK);

        safe::Request request;
        request.force = c.force;
        request.backupPath = folder.file("before.bin");
        if (c.restore) {
            request.change = safe::Change::Restore;
            request.restoreFrom = folder.file("restore.bin");
            std::string error;
            // Written through saveBackup(), so the restore reads a file of the kind the program
            // makes itself.
            ASSERT_TRUE(safe::saveBackup(request.restoreFrom, *c.restore, error)) << error;
        }
        // Consent is always given, so a refusal in the table comes from the rules of the change
        // and not from the answer.
        const safe::Outcome outcome =
            safe::changeEeprom(emulated.handle, before, request,
                               [](const safe::Plan &) { return safe::Consent::Yes; });
        EXPECT_STREQ(resultName(outcome.result), resultName(c.result)) << outcome.message;
        EXPECT_EQ(outcome.warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_NE(outcome.warnings.at(0).find("latency"), std::string::npos);
        }
        // Covers both a refusal and a change already in place: neither may touch the EEPROM or
        // leave a backup file behind.
        if (!outcome.written()) {
            EXPECT_TRUE(emulated.chip->eepromWrites().empty());
            EXPECT_FALSE(std::filesystem::exists(request.backupPath));
            continue;
        }
        EXPECT_EQ(fileBytes(request.backupPath), before.image);
        EepromContents after;
        ASSERT_EQ(readEeprom(emulated.handle, after), FT_OK);
        EXPECT_FALSE(after.blank || after.badChecksum);
        // The size has to be found from the chip, so the 93C46 case must report 128 and not 256.
        EXPECT_EQ(after.size, c.part);
        // Holds for each case that gets here, since both restore cases end without a write.
        EXPECT_EQ(after.channels.at(0).type, ChannelType::Fifo245);
    }
}

} // namespace
} // namespace kdr740::device
