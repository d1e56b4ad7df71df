// The KDR740_VIRTUAL_DEVICES syntax.
#include "virtual/VirtualBoards.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace kdr740::device {
namespace {

// Feeds board lists to VirtualBoards::parse and checks the configs and the error text that come
// back. Good text goes through parseOk, which fails the test if parse returns false or leaves any
// error text. It uses EXPECT rather than ASSERT, so after a failed parse it still returns what was
// read, and tests that index the result assert its size first. Bad text calls parse directly,
// because those tests need the false return, the message and the boards that survived. The tests
// share no state.
std::vector<VirtualBoardConfig> parseOk(const std::string &text) {
    std::vector<VirtualBoardConfig> out;
    std::string error;
    EXPECT_TRUE(VirtualBoards::parse(text, out, error)) << text << ": " << error;
    EXPECT_EQ(error, "");
    return out;
}

TEST(VirtualBoardsParse, GoodEntries) {
    // An empty list, like one of nothing but blanks and separators, is a success with no boards
    // and no message.
    EXPECT_TRUE(parseOk("").empty());
    EXPECT_TRUE(parseOk(" ; ;").empty());

    // A serial alone is a complete entry, so the checks below pin down what leaving out the other
    // keys means.
    const auto defaults = parseOk("KDR1");
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(defaults[0].serial, "KDR1");
    EXPECT_EQ(defaults[0].description, "Virtual FIFO board");
    EXPECT_EQ(defaults[0].id, 0x04036014u);
    EXPECT_EQ(defaults[0].peer, "loopback");
    EXPECT_TRUE(defaults[0].failing.empty());
    EXPECT_EQ(defaults[0].eeprom, EepromKind::Fifo);
    EXPECT_EQ(defaults[0].chip, ChipType::Ft232H);

    // The value is a kind, then optionally a colon and a chip. Without the chip the board is an
    // Ft232H, so "eeprom=uart" gives Uart on Ft232H and "eeprom=unknown:FT2232H" gives UnknownType
    // on Ft2232H. The last row has blanks around the key and the equals sign, which must not
    // become part of either.
    const struct {
        const char *entry;
        EepromKind kind;
        ChipType chip;
    } eeproms[] = {
        {"E,eeprom=fifo", EepromKind::Fifo, ChipType::Ft232H},
        {"E,eeprom=uart", EepromKind::Uart, ChipType::Ft232H},
        {"E,eeprom=unknown:FT2232H", EepromKind::UnknownType, ChipType::Ft2232H},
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

    // Blanks around keys and values are dropped but those inside a value stay, so " desc = Bench
    // board 2 " gives "Bench board 2". The doubled semicolon makes an empty piece that adds no
    // board, which is why five pieces give four boards. Ports must be found behind the last colon,
    // as "[::1]:1" has colons in its address too.
    const auto full = parseOk(" A , desc = Bench board 2 ,id=0x04036010;B,peer=unix:/tmp/b.sock,"
                              "fail=FT_Write+FT_OpenEx;;C,peer=tcp:127.0.0.1:5000;"
                              "D,peer=tcp:[::1]:1,id=0XABCD");
    ASSERT_EQ(full.size(), 4u);
    EXPECT_EQ(full[0].serial, "A");
    EXPECT_EQ(full[0].description, "Bench board 2");
    EXPECT_EQ(full[0].id, 0x04036010u);
    EXPECT_EQ(full[1].peer, "unix:/tmp/b.sock");
    // Plus signs join the call names. They end up in a set, so their order in the entry has no
    // effect.
    EXPECT_EQ(full[1].failing, (std::set<std::string>{"FT_Write", "FT_OpenEx"}));
    EXPECT_EQ(full[2].peer, "tcp:127.0.0.1:5000");
    EXPECT_EQ(full[3].peer, "tcp:[::1]:1");
    // The prefix may be 0x or 0X and the digits may be of either case.
    EXPECT_EQ(full[3].id, 0xabcdu);
}

TEST(VirtualBoardsParse, WhereABoardSitsAndHowItCanBeReached) {
    const auto defaults = parseOk("KDR1").front();
    EXPECT_TRUE(defaults.hasSerial);
    EXPECT_EQ(defaults.location, "");
    EXPECT_EQ(defaults.speed, UsbSpeed::High);
    EXPECT_EQ(defaults.kernelDriver, "");
    // Without an access key the value is Unknown, so here it means that no refusal was asked for.
    EXPECT_EQ(defaults.denied, OpenFailure::Unknown);
    EXPECT_EQ(defaults.eepromPart, 256u);

    const auto blank =
        parseOk("B1,serial=none,location=3-1.4,speed=full,driver=ftdi_sio,part=93C46,"
                "eeprom=blank")
            .front();
    EXPECT_FALSE(blank.hasSerial);
    // The name at the head of the entry is kept even with serial=none. A filled serial therefore
    // doesn't prove that the board has one; hasSerial has to be asked.
    EXPECT_EQ(blank.serial, "B1");
    EXPECT_EQ(blank.location, "3-1.4");
    EXPECT_EQ(blank.speed, UsbSpeed::Full);
    EXPECT_EQ(blank.kernelDriver, "ftdi_sio");
    EXPECT_EQ(blank.eepromPart, 128u);

    // Parts are held as their size in bytes: 93C46 is 128, 93C66 is 512, none is 0, and 256
    // applies when the key is left out.
    const struct {
        const char *entry;
        OpenFailure denied;
        std::size_t part;
    } cases[] = {
        {"A,access=denied", OpenFailure::NoPermission, 256},
        {"A,access=busy,part=93C66", OpenFailure::Busy, 512},
        {"A,part=none", OpenFailure::Unknown, 0},
    };
    for (const auto &c : cases) {
        const auto parsed = parseOk(c.entry).front();
        EXPECT_EQ(parsed.denied, c.denied) << c.entry;
        EXPECT_EQ(parsed.eepromPart, c.part) << c.entry;
    }
}

TEST(VirtualBoardsParse, PatternBoards) {
    using check::Pattern;
    using Every = PatternStreamConfig::Every;
    // Expected stream settings, one member per key. Empty braces stand for the value a setting has
    // when its key is left out.
    struct Case {
        const char *entry;
        Pattern pattern;
        check::Variant variant;
        double rate;
        std::uint64_t count;
        Every drop, repeat;
        std::uint64_t flip;
        Every stall;
    };
    // Left-out keys give rate 10 and count 0. In "prbs15+lsb+msb" the variant equals the default
    // again, so the later bit order wins. The row that ends in pattern= shows that the stream keys
    // may come before it. Two rows sit on a limit: repeat=5/5 has an amount equal to its interval,
    // and rate=1000 is accepted where the table of bad entries has 1000.5 refused.
    const Case cases[] = {
        {"P,pattern=prbs31", Pattern::Prbs31, {}, 10, 0, {}, {}, 0, {}},
        {"P,pattern=prbs7+lsb+inverted,rate=2.5",
         Pattern::Prbs7,
         {false, true, false},
         2.5,
         0,
         {},
         {},
         0,
         {}},
        {"P, pattern = counter16+be , rate=40,count=1000000",
         Pattern::Counter16,
         {true, false, true},
         40,
         1000000,
         {},
         {},
         0,
         {}},
        {"P,drop=4/4096,repeat=64/65536,flip=1000003,stall=250/8000000,pattern=counter8",
         Pattern::Counter8,
         {},
         10,
         0,
         {4, 4096},
         {64, 65536},
         1000003,
         {250, 8000000}},
        {"P,pattern=prbs15+lsb+msb,repeat=5/5,rate=1000",
         Pattern::Prbs15,
         {},
         1000,
         0,
         {},
         {5, 5},
         0,
         {}},
    };
    for (const Case &c : cases) {
        const auto boards = parseOk(c.entry);
        ASSERT_EQ(boards.size(), 1u) << c.entry;
        // Must stop the test on failure, since the next line dereferences stream.
        ASSERT_TRUE(boards[0].stream) << c.entry;
        const PatternStreamConfig &stream = *boards[0].stream;
        EXPECT_EQ(stream.pattern, c.pattern) << c.entry;
        EXPECT_EQ(stream.variant, c.variant) << c.entry;
        // Exact comparison of doubles works because 2.5, 10, 40 and 1000 all have exact binary
        // forms.
        EXPECT_EQ(stream.rate, c.rate) << c.entry;
        EXPECT_EQ(stream.count, c.count) << c.entry;
        EXPECT_EQ(stream.drop, c.drop) << c.entry;
        EXPECT_EQ(stream.repeat, c.repeat) << c.entry;
        EXPECT_EQ(stream.flip, c.flip) << c.entry;
        EXPECT_EQ(stream.stall, c.stall) << c.entry;
    }
    // No pattern key means no stream at all, not a stream of defaults. In the same way, rate or
    // flip without a pattern is an error in the next test.
    EXPECT_FALSE(parseOk("P").front().stream);
}

TEST(VirtualBoardsParse, BadEntriesAreNamedAndSkipped) {
    // Many rows lie just past a limit: ports 0 and 65536 around the range 1 to 65535, an id of
    // nine hex digits where 32 bits hold eight, repeat=200/100 with more repeated than the
    // interval holds. Others have a valid start and a wrong tail, such as "80x", "12k" or
    // "0x12g4", which a parser that stops at the first odd character would let through.
    const char *bad[] = {
        ",desc=no serial",
        "A,serial=none",
        "A,serial=B",
        "A,location=1",
        "A,location=1-",
        "A,location=1-2.x",
        "A,location=-2",
        "A,speed=super",
        "A,driver=",
        "A,access=granted",
        "A,part=24C02",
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
        "A,pattern=prbs9",
        "A,pattern=none",
        "A,pattern=",
        "A,pattern=prbs7+msb-first",
        "A,pattern=prbs7,peer=loopback",
        "A,rate=5",
        "A,flip=100",
        "A,pattern=prbs7,rate=0",
        "A,pattern=prbs7,rate=1000.5",
        "A,pattern=prbs7,rate=-3",
        "A,pattern=prbs7,rate=1e3",
        "A,pattern=prbs7,rate=fast",
        "A,pattern=prbs7,count=0",
        "A,pattern=prbs7,count=12k",
        "A,pattern=prbs7,drop=4",
        "A,pattern=prbs7,drop=0/100",
        "A,pattern=prbs7,drop=4/0",
        "A,pattern=prbs7,drop=4/",
        "A,pattern=prbs7,drop=-4/100",
        "A,pattern=prbs31,drop=1073741824/1000",
        "A,pattern=prbs7,repeat=200/100",
        "A,pattern=prbs7,repeat=65537/1000000",
        "A,pattern=prbs7,flip=0",
        "A,pattern=prbs7,flip=1.5",
        "A,pattern=prbs7,stall=60001/100",
        "A,pattern=prbs7,stall=100",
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
        // The bad entry stands between two good ones, as in "GOOD;A,desc;LAST", to show that
        // parsing neither drops what came before it nor stops there.
        const std::string text = std::string("GOOD;") + entry + ";LAST";
        EXPECT_FALSE(VirtualBoards::parse(text, out, error)) << entry;
        // Named as it was given, but for control characters, which show as '?'.
        std::string shown = entry;
        std::replace(shown.begin(), shown.end(), '\n', '?');
        EXPECT_NE(error.find(shown), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line per bad entry: " << error;
        // Exactly two boards: the bad entry must not leave a half-filled config behind.
        ASSERT_EQ(out.size(), 2u) << entry;
        EXPECT_EQ(out[0].serial, "GOOD");
        EXPECT_EQ(out[1].serial, "LAST");
    }
}

TEST(VirtualBoardsParse, RepeatedSerialKeepsTheFirstAndEachBadEntryGetsALine) {
    std::vector<VirtualBoardConfig> out;
    std::string error;
    // Of these four entries only the first is good: the second repeats serial A, and the other two
    // have a field without an equals sign. In the literal, the \x01 escape ends at the comma
    // because a comma is no hex digit.
    EXPECT_FALSE(VirtualBoards::parse("A,desc=first;A,desc=second;B,x;C\x01,y", out, error));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].description, "first");
    // Three bad entries give two newlines, because newlines stand between the messages and not
    // after the last.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 2);
    EXPECT_EQ(error.find('\x01'), std::string::npos) << "control characters reach stderr";
}

} // namespace
} // namespace kdr740::device
