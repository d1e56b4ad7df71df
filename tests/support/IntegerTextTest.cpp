/*
 * Checks parseInteger, which gives an empty optional for text it can't take, and toInteger, which
 * throws a PlatformError quoting that text. Accepted text may have leading spaces, a sign and one
 * of the hex prefixes 0x, x or $.
 */
#include "IntegerText.h"
#include "PlatformError.h"

#include <gtest/gtest.h>

using kdr740::parseInteger;

struct Accepted {
    const char *text;
    std::int32_t value;
};

TEST(IntegerText, AcceptsEveryPrefixAndSign) {
    // Hex digits may fill all 32 bits and are read as a signed pattern, so 0xFFFFFFFF gives -1.
    // Decimal text must fit the signed range: 2147483647 passes, and 2147483648 is refused in the
    // next test.
    const Accepted cases[] = {
        {"0x0d", 13},
        {"13", 13},
        {"+13", 13},
        {"x0d", 13},
        {"X0d", 13},
        {"0X0d", 13},
        {"  $0D", 13},
        {"0x0a", 10},
        {"0x00", 0},
        {"0", 0},
        {"300", 300},
        {"-1", -1},
        {"0xff", 255},
        {"0xFFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"$7FFFFFFF", 0x7FFFFFFF},
        {"-0x0d", -13},
        {"0x000000000d", 13},
    };
    for (const auto &c : cases) {
        const auto value = parseInteger(QString::fromLatin1(c.text));
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(*value, c.value) << c.text;
    }
}

TEST(IntegerText, RejectsAnythingElse) {
    // Spaces are allowed in front but not behind, and a tab not even in front. The last entry is
    // made of full-width digits, which is why the text is read as UTF-8.
    for (const char *text : {"", "0x", "$", "13h", "CR", "--1", "+-1", "2147483648", "-2147483649",
                             "13 ", " ", "0x1FFFFFFFF", "1 3", "0x0g", "\t13", "１３"}) {
        EXPECT_FALSE(parseInteger(QString::fromUtf8(text)).has_value()) << text;
    }
}

TEST(IntegerText, ErrorNamesTheText) {
    try {
        kdr740::toInteger(QStringLiteral("13h"));
        FAIL() << "no error";
    } catch (const kdr740::PlatformError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("'13h' is not a valid integer value"));
    }
}
