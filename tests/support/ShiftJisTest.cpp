/*
 * Checks conversion to and from Shift-JIS. Encoding returns the bytes together with an optional
 * holding the first character that has no encoding; decoding puts U+FFFD in place of an invalid
 * byte and carries on.
 */
#include "ShiftJis.h"

#include <gtest/gtest.h>

TEST(ShiftJis, EncodesAsciiAndDoubleByteCharacters) {
    const auto ascii = kdr740::encodeShiftJis(QStringLiteral("AB<cr>"));
    EXPECT_FALSE(ascii.unencodable);
    EXPECT_EQ(ascii.bytes, QByteArray("AB<cr>"));

    const auto japanese = kdr740::encodeShiftJis(QStringLiteral("送信"));
    EXPECT_FALSE(japanese.unencodable);
    // Each character takes two bytes, and the second may fall in the ASCII range: 4D here is also
    // the letter M.
    EXPECT_EQ(japanese.bytes, QByteArray("\x91\x97\x90\x4D"));

    // Half-width katakana is one byte in Shift-JIS.
    EXPECT_EQ(kdr740::encodeShiftJis(QStringLiteral("ｱ")).bytes, QByteArray("\xB1"));
}

TEST(ShiftJis, ReportsTheFirstCharacterItCannotCarry) {
    const auto result = kdr740::encodeShiftJis(QStringLiteral("ab€c😀"));
    ASSERT_TRUE(result.unencodable);
    // The euro sign comes before the emoji, so it is the one reported.
    EXPECT_EQ(*result.unencodable, U'€');
    const auto emoji = kdr740::encodeShiftJis(QStringLiteral("x😀"));
    ASSERT_TRUE(emoji.unencodable);
    // QString holds the emoji as two surrogates, but it has to be reported as one whole code
    // point.
    EXPECT_EQ(*emoji.unencodable, U'😀');
}

TEST(ShiftJis, DecodesAndMarksInvalidBytes) {
    EXPECT_EQ(kdr740::decodeShiftJis(QByteArray("\x91\x97\x90\x4D")), QStringLiteral("送信"));
    // The literal is split because a hex escape takes in every hex digit that follows, and the b
    // would become part of it.
    EXPECT_EQ(kdr740::decodeShiftJis(QByteArray("a\x80"
                                                "b")),
              QStringLiteral("a\uFFFDb"));
}
