// Building and refusing EEPROM changes, on images alone.
#include "ImageChange.h"

#include "EepromImage.h"

#include <gtest/gtest.h>

namespace kdr740::eeprom {
namespace {

using device::ChannelDriver;
using device::ChannelType;
using device::ChipType;
using device::EepromContents;
namespace layout = device::eepromImage;

std::vector<std::uint8_t> imageOf(ChipType chip, ChannelType a,
                                  ChannelDriver driver = ChannelDriver::D2xx,
                                  const std::string &serial = "FT7KDR01") {
    layout::ImageSettings wanted;
    wanted.chip = chip;
    wanted.channelA = a;
    wanted.driver = driver;
    wanted.product = "KDR-740 FIFO";
    wanted.serial = serial;
    return layout::build(wanted);
}

EepromContents contentsOf(ChipType chip, const std::vector<std::uint8_t> &image) {
    return layout::decode(chip, image);
}

// Bytes at which two images differ.
std::vector<std::size_t> differences(const std::vector<std::uint8_t> &a,
                                     const std::vector<std::uint8_t> &b) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            at.push_back(i);
    return at;
}

TEST(ImageChange, SetFifoChangesChannelAsTypeBitsAndTheChecksumOnly) {
    const struct {
        const char *name;
        ChipType chip;
        ChannelType a;
        ChannelDriver driver;
        std::uint8_t byte0;
    } cases[] = {
        {"FT232H UART", ChipType::Ft232H, ChannelType::Uart, ChannelDriver::D2xx, 0x01},
        {"FT232H UART VCP", ChipType::Ft232H, ChannelType::Uart, ChannelDriver::Vcp, 0x11},
        {"FT232H FT1284", ChipType::Ft232H, ChannelType::Ft1284, ChannelDriver::D2xx, 0x01},
        {"FT232H CPU FIFO VCP", ChipType::Ft232H, ChannelType::CpuFifo, ChannelDriver::Vcp, 0x11},
        {"FT2232H UART", ChipType::Ft2232H, ChannelType::Uart, ChannelDriver::D2xx, 0x01},
        {"FT2232H opto VCP", ChipType::Ft2232H, ChannelType::Opto, ChannelDriver::Vcp, 0x09},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = imageOf(c.chip, c.a, c.driver);
        const Plan plan = planSetFifo(contentsOf(c.chip, before), false);
        ASSERT_TRUE(plan.ok) << plan.refusal;
        ASSERT_EQ(plan.image.size(), 256u);
        EXPECT_EQ(plan.image[0], c.byte0);
        for (std::size_t at : differences(before, plan.image))
            EXPECT_TRUE(at == 0 || at >= 254) << "byte " << at << " changed";
        const EepromContents after = contentsOf(c.chip, plan.image);
        EXPECT_FALSE(after.badChecksum);
        EXPECT_EQ(after.channels.at(0).type, ChannelType::Fifo245);
        EXPECT_EQ(after.channels.at(0).driver, c.driver);
    }
}

TEST(ImageChange, SetFifoOnAPartOf128BytesKeepsItsSize) {
    std::vector<std::uint8_t> part(128, 0x00);
    part[2] = 0x03;
    part[3] = 0x04;
    part[4] = 0x14;
    part[5] = 0x60;
    layout::storeChecksum(part, 128);
    std::vector<std::uint8_t> read = part;
    read.insert(read.end(), part.begin(), part.end()); // how a 256-byte read shows it
    const EepromContents current = contentsOf(ChipType::Ft232H, read);
    ASSERT_EQ(current.size, 128u);
    const Plan plan = planSetFifo(current, false);
    ASSERT_TRUE(plan.ok) << plan.refusal;
    ASSERT_EQ(plan.image.size(), 128u);
    const auto changed = differences(part, plan.image);
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.front(), 0u);
    for (std::size_t at : changed)
        EXPECT_TRUE(at == 0 || at >= 126) << "byte " << at << " changed";
    EXPECT_TRUE(layout::checksumMatches(plan.image, 128));
}

TEST(ImageChange, RefusesWhatIsNotSafeAndForceOpensOnlyBlankBadOrUnknown) {
    auto unknownType = imageOf(ChipType::Ft232H, ChannelType::Uart);
    unknownType[0] = 0x03;
    layout::storeChecksum(unknownType, 256);
    auto bad = imageOf(ChipType::Ft232H, ChannelType::Uart);
    bad[0x20] ^= 0xff;
    const struct {
        const char *name;
        EepromContents current;
        bool okPlain;
        bool okForced;
    } cases[] = {
        {"already FIFO",
         contentsOf(ChipType::Ft232H, imageOf(ChipType::Ft232H, ChannelType::Fifo245)), false,
         false},
        {"blank", contentsOf(ChipType::Ft232H, std::vector<std::uint8_t>(256, 0xff)), false, true},
        {"bad checksum", contentsOf(ChipType::Ft232H, bad), false, true},
        {"unknown channel type", contentsOf(ChipType::Ft232H, unknownType), false, true},
        {"FT232R", contentsOf(ChipType::Ft232R, imageOf(ChipType::Ft232H, ChannelType::Uart)),
         false, false},
        {"unknown chip", contentsOf(ChipType::Unknown, std::vector<std::uint8_t>(256, 0xff)), false,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Plan plain = planSetFifo(c.current, false);
        EXPECT_EQ(plain.ok, c.okPlain);
        EXPECT_EQ(plain.ok, plain.refusal.empty()) << plain.refusal;
        const Plan forced = planSetFifo(c.current, true);
        EXPECT_EQ(forced.ok, c.okForced) << forced.refusal;
        if (forced.ok) {
            const EepromContents after = contentsOf(c.current.chip, forced.image);
            EXPECT_FALSE(after.blank || after.badChecksum);
            EXPECT_EQ(after.channels.at(0).type, ChannelType::Fifo245);
            EXPECT_EQ(forced.image[2] | forced.image[3] << 8, 0x0403) << "vendor";
            EXPECT_EQ(forced.image[4] | forced.image[5] << 8, 0x6014) << "product";
        }
    }
}

TEST(ImageChange, RestoreTakesOnlyABackupOfThisChip) {
    const auto uart = imageOf(ChipType::Ft232H, ChannelType::Uart);
    const auto fifo = planSetFifo(contentsOf(ChipType::Ft232H, uart), false).image;
    const EepromContents current = contentsOf(ChipType::Ft232H, fifo);
    auto badBackup = uart;
    badBackup[0x30] ^= 1;
    const struct {
        const char *name;
        std::vector<std::uint8_t> backup;
        bool ok;
    } cases[] = {
        {"its own backup", uart, true},
        {"the image it holds", fifo, false},
        {"another chip's", imageOf(ChipType::Ft232H, ChannelType::Uart, ChannelDriver::D2xx, "X1"),
         false},
        {"bad checksum", badBackup, false},
        {"blank", std::vector<std::uint8_t>(256, 0xff), false},
        {"too short", std::vector<std::uint8_t>(uart.begin(), uart.begin() + 100), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Plan plan = planRestore(current, c.backup, false);
        EXPECT_EQ(plan.ok, c.ok) << plan.refusal;
        if (plan.ok) {
            EXPECT_EQ(plan.image, c.backup);
        }
    }
    const EepromContents blank = contentsOf(ChipType::Ft232H, std::vector<std::uint8_t>(256, 0xff));
    EXPECT_FALSE(planRestore(blank, uart, false).ok);
    EXPECT_EQ(planRestore(blank, uart, true).image, uart);
}

TEST(ImageChange, DiffersOnlyInChannelA) {
    const auto uart = imageOf(ChipType::Ft232H, ChannelType::Uart);
    auto typeAndSum = uart;
    typeAndSum[0] = 0x01;
    typeAndSum[254] ^= 0x55;
    auto driver = uart;
    driver[0] = 0x10;
    auto other = uart;
    other[5] ^= 1;
    EXPECT_TRUE(differsOnlyInChannelA(ChipType::Ft232H, 256, uart, uart));
    EXPECT_TRUE(differsOnlyInChannelA(ChipType::Ft232H, 256, uart, typeAndSum));
    EXPECT_FALSE(differsOnlyInChannelA(ChipType::Ft232H, 256, uart, driver));
    EXPECT_FALSE(differsOnlyInChannelA(ChipType::Ft232H, 256, uart, other));
    EXPECT_FALSE(differsOnlyInChannelA(ChipType::Ft232R, 256, uart, uart));
    EXPECT_FALSE(differsOnlyInChannelA(ChipType::Ft232H, 256, uart,
                                       std::vector<std::uint8_t>(uart.begin(), uart.end() - 2)));
}

} // namespace
} // namespace kdr740::eeprom
