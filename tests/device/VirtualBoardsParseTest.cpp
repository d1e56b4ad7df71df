// The KDR740_VIRTUAL_DEVICES syntax.
#include "virtual/VirtualBoards.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace kdr740::device {
namespace {

std::vector<VirtualBoardConfig> parseOk(const std::string &text) {
    std::vector<VirtualBoardConfig> out;
    std::string error;
    EXPECT_TRUE(VirtualBoards::parse(text, out, error)) << text << ": " << error;
    EXPECT_EQ(error, "");
    return out;
}

TEST(VirtualBoardsParse, GoodEntries) {
    EXPECT_TRUE(parseOk("").empty());
    EXPECT_TRUE(parseOk(" ; ;").empty());

    const auto defaults = parseOk("KDR1");
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(defaults[0].serial, "KDR1");
    EXPECT_EQ(defaults[0].description, "Virtual FIFO board");
    EXPECT_EQ(defaults[0].id, 0x04036014u);
    EXPECT_EQ(defaults[0].peer, "loopback");
    EXPECT_TRUE(defaults[0].failing.empty());
    EXPECT_EQ(defaults[0].eeprom, EepromKind::Fifo);
    EXPECT_EQ(defaults[0].chip, ChipType::Ft232H);

    const struct {
        const char *entry;
        EepromKind kind;
        ChipType chip;
    } eeproms[] = {
        {"E,eeprom=fifo", EepromKind::Fifo, ChipType::Ft232H},
        {"E,eeprom=uart", EepromKind::Uart, ChipType::Ft232H},
        {"E,eeprom=blank", EepromKind::Blank, ChipType::Ft232H},
        {"E,eeprom=badsum:FT232H", EepromKind::BadChecksum, ChipType::Ft232H},
        {"E,eeprom=none", EepromKind::None, ChipType::Ft232H},
        {"E, eeprom = uart:FT2232H", EepromKind::Uart, ChipType::Ft2232H},
    };
    for (const auto &e : eeproms) {
        const auto parsed = parseOk(e.entry);
        ASSERT_EQ(parsed.size(), 1u) << e.entry;
        EXPECT_EQ(parsed[0].eeprom, e.kind) << e.entry;
        EXPECT_EQ(parsed[0].chip, e.chip) << e.entry;
    }

    const auto full = parseOk(" A , desc = Bench board 2 ,id=0x04036010;B,peer=unix:/tmp/b.sock,"
                              "fail=FT_Write+FT_OpenEx;;C,peer=tcp:127.0.0.1:5000;"
                              "D,peer=tcp:[::1]:1,id=0XABCD");
    ASSERT_EQ(full.size(), 4u);
    EXPECT_EQ(full[0].serial, "A");
    EXPECT_EQ(full[0].description, "Bench board 2");
    EXPECT_EQ(full[0].id, 0x04036010u);
    EXPECT_EQ(full[1].peer, "unix:/tmp/b.sock");
    EXPECT_EQ(full[1].failing, (std::set<std::string>{"FT_Write", "FT_OpenEx"}));
    EXPECT_EQ(full[2].peer, "tcp:127.0.0.1:5000");
    EXPECT_EQ(full[3].peer, "tcp:[::1]:1");
    EXPECT_EQ(full[3].id, 0xabcdu);
}

TEST(VirtualBoardsParse, BadEntriesAreNamedAndSkipped) {
    const char *bad[] = {
        ",desc=no serial",
        "A,desc",
        "A,colour=red",
        "A,desc=x,desc=y",
        "A,id=04036014",
        "A,id=0x",
        "A,id=0x123456789",
        "A,id=0x12g4",
        "A,peer=serial:/dev/ttyS0",
        "A,peer=unix:",
        "A,peer=tcp:192.168.1.2:5000",
        "A,peer=tcp:localhost:5000",
        "A,peer=tcp:127.0.0.1",
        "A,peer=tcp:127.0.0.1:0",
        "A,peer=tcp:127.0.0.1:65536",
        "A,peer=tcp:127.0.0.1:80x",
        "A,peer=tcp:127.0.0.1\nX:80",
        "A,fail=FT_Nothing",
        "A,fail=FT_Write+",
        "A,eeprom=",
        "A,eeprom=FIFO",
        "A,eeprom=bad checksum",
        "A,eeprom=uart:",
        "A,eeprom=uart:FT4232H",
        "A,eeprom=uart:FT2232H:B",
    };
    for (const char *entry : bad) {
        std::vector<VirtualBoardConfig> out;
        std::string error;
        const std::string text = std::string("GOOD;") + entry + ";LAST";
        EXPECT_FALSE(VirtualBoards::parse(text, out, error)) << entry;
        // Named as it was given, but for control characters, which show as '?'.
        std::string shown = entry;
        std::replace(shown.begin(), shown.end(), '\n', '?');
        EXPECT_NE(error.find(shown), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line per bad entry: " << error;
        ASSERT_EQ(out.size(), 2u) << entry;
        EXPECT_EQ(out[0].serial, "GOOD");
        EXPECT_EQ(out[1].serial, "LAST");
    }
}

TEST(VirtualBoardsParse, RepeatedSerialKeepsTheFirstAndEachBadEntryGetsALine) {
    std::vector<VirtualBoardConfig> out;
    std::string error;
    EXPECT_FALSE(VirtualBoards::parse("A,desc=first;A,desc=second;B,x;C\x01,y", out, error));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].description, "first");
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 2);
    EXPECT_EQ(error.find('\x01'), std::string::npos) << "control characters reach stderr";
}

} // namespace
} // namespace kdr740::device
