// The window's pre-flight line against the EEPROMs of virtual boards.
#include "DeviceTestSupport.h"
#include "VirtualBoardEntries.h"

#include "PreflightLine.h"

namespace kdr740::eeprom {
namespace {

using device::test::DeviceTest;

// Checks when a warning about channel A's type appears before a run, and its exact words. The
// board tests add a virtual board with a chosen EEPROM, open it and compare the line built from
// its handle. The plain test fills in EepromContents by hand and calls preflightLine() directly,
// with no board. Both share this advice, which ends each expected line.
constexpr const char *kAdvice =
    "FIFO modes pass no data until it is set (kdr740-fifo eeprom --set-fifo)";

class PreflightLineTest : public DeviceTest {};

TEST_F(PreflightLineTest, OneLineOnlyWhenChannelAIsNot245Fifo) {
    const struct {
        const char *eeprom;
        std::optional<std::string> line;
    } cases[] = {
        {"fifo", std::nullopt},
        {"fifo:FT2232H", std::nullopt},
        {"none", std::nullopt},
        {"uart", std::string("EEPROM: channel A is UART, not 245 FIFO; ") + kAdvice},
        {"uart:FT2232H", std::string("EEPROM: channel A is UART, not 245 FIFO; ") + kAdvice},
        {"blank", std::string("EEPROM: blank, so channel A is UART, not 245 FIFO; ") + kAdvice},
        {"badsum", std::string("EEPROM: bad checksum, so the chip ignores it and channel A is "
                               "UART, not 245 FIFO; ") +
                       kAdvice},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.eeprom);
        // A failed ASSERT leaves the whole test, not just this case, so open() never runs without
        // its one board.
        ASSERT_EQ(kdr740::testing::addVirtualBoards(std::string("P1,eeprom=") + c.eeprom).size(),
                  1u);
        const FT_HANDLE handle = open("P1");
        EXPECT_EQ(eepromPreflightLine(handle), c.line);
        EXPECT_EQ(FT_Close(handle), FT_OK);
    }
    // A null handle yields no line, the same result as a channel already set to 245 FIFO.
    EXPECT_EQ(eepromPreflightLine(nullptr), std::nullopt);
}

TEST(PreflightLine, NamesEachOtherChannelType) {
    using device::ChannelType;
    const struct {
        ChannelType type;
        const char *name;
    } cases[] = {{ChannelType::CpuFifo, "CPU FIFO"},
                 {ChannelType::Opto, "opto"},
                 {ChannelType::Ft1284, "FT1284"},
                 {ChannelType::Unknown, "unknown"}};
    for (const auto &c : cases) {
        device::EepromContents contents;
        contents.chip = device::ChipType::Ft232H;
        contents.channels = {{c.type, device::ChannelDriver::D2xx}};
        EXPECT_EQ(preflightLine(contents),
                  std::string("EEPROM: channel A is ") + c.name + ", not 245 FIFO; " + kAdvice);
    }
    // With channels left empty there is no type to report, so nothing is said. That differs from a
    // channel present with ChannelType::Unknown, which does get a line.
    device::EepromContents noChannels; // a chip whose channel setting this tool cannot read
    noChannels.chip = device::ChipType::Ft232R;
    EXPECT_EQ(preflightLine(noChannels), std::nullopt);
}

} // namespace
} // namespace kdr740::eeprom
