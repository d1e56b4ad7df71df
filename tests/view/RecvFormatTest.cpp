/*
 * Runs formatReceived over tables of bytes, each case once as characters and once as hex, and
 * compares the whole output string. The first table gives the piece for a single byte; the second
 * adds a newline code and shows where breaks land.
 */
#include "RecvFormat.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <vector>

namespace {
QString format(std::vector<std::uint8_t> bytes, bool hex, std::int8_t code) {
    QString out;
    formatReceived(out, bytes.data(), static_cast<qsizetype>(bytes.size()), hex, code);
    return out;
}
} // namespace

TEST(RecvFormat, OnePiecePerByte) {
    struct Case {
        std::uint8_t byte;
        QString text;
        QString hex;
    } cases[] = {
        {0x00, ".", "0 "},  {0x0A, ".", "a "},  {0x20, ".", "20 "}, {0x2E, ".", "2e "},
        {0x2F, "/", "2f "}, {0x41, "A", "41 "}, {0x7E, "~", "7e "}, {0x7F, "\x7f", "7f "},
        {0x80, ".", "80 "}, {0xFF, ".", "ff "},
    };
    for (const auto &c : cases) {
        // A newline code no byte matches, so only the piece shows.
        EXPECT_EQ(format({c.byte}, false, -128), c.text) << int(c.byte);
        EXPECT_EQ(format({c.byte}, true, -128), c.hex) << int(c.byte);
    }
}

// The break comes after the matching byte's own piece, never in place of it: with code 0x0a, the
// byte 0x0A gives "." and a newline as characters, "a " and a newline in hex.
TEST(RecvFormat, LineBreakFollowsTheByteEqualToTheCode) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::int8_t code;
        QString text;
        QString hex;
    } cases[] = {
        {{0x41, 0x0A, 0x42}, 0x0a, "A.\nB", "41 a \n42 "},
        {{0x0D, 0x0A}, 0x0d, ".\n.", "d \na "},
        {{0x0A, 0x0A}, 0x0a, ".\n.\n", "a \na \n"},
        // Only a real 0x2E breaks, not the other bytes shown as ".".
        {{0x2E, 0x20, 0x00, 0x41}, 0x2e, ".\n..A", "2e \n20 0 41 "},
        {{0x00, 0x41}, 0x00, ".\nA", "0 \n41 "},
        // Codes of 0x80..0xFF are negative and match no byte.
        {{0x80, 0xFF, 0x0A}, -128, "...", "80 ff a "},
        {{0x80, 0xFF, 0x0A}, -1, "...", "80 ff a "},
    };
    for (const auto &c : cases) {
        // The cast makes a failure print the code as a number; an int8_t would stream as a
        // character.
        EXPECT_EQ(format(c.bytes, false, c.code), c.text) << int(c.code);
        EXPECT_EQ(format(c.bytes, true, c.code), c.hex) << int(c.code);
    }
}
