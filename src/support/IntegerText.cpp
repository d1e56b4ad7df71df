/*
 * Reads a number in one pass from left to right: spaces, sign, base prefix, digits. parseInteger()
 * reports any failure as an empty optional, and toInteger() turns that into an exception. Decimal
 * and hexadecimal share the digit loop but differ in range: decimal must fit a signed 32-bit
 * value, hexadecimal may fill all 32 bits.
 */
#include "IntegerText.h"

#include "PlatformError.h"

namespace kdr740 {

namespace {
int decimalDigit(QChar c) {
    const char16_t u = c.unicode();
    return u >= '0' && u <= '9' ? u - '0' : -1;
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}
} // namespace

std::optional<std::int32_t> parseInteger(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && text[i] == u'$') {
        hex = true;
        ++i;
    } else if (i < n && (text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Catches empty text, a lone sign and a prefix without digits, such as "0x", which would
    // otherwise come out as 0.
    if (i == n)
        return std::nullopt;

    // 64 bits leave room to see an overflow of 32 before it happens.
    std::uint64_t value = 0;
    for (; i < n; ++i) {
        const int digit = hex ? hexDigit(text[i]) : decimalDigit(text[i]);
        if (digit < 0)
            return std::nullopt;
        // The value was at most 0xFFFFFFFF before this step, so even times 16 plus 15 it stays far
        // below 64 bits.
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    if (hex) {
        // Taken as a 32-bit pattern, then signed.
        const auto bits = static_cast<std::uint32_t>(value);
        const auto pattern = static_cast<std::int32_t>(bits);
        // "$FFFFFFFF" gives -1 and "-$1" gives -1 too. Negating while unsigned wraps, so
        // "-$80000000" is defined and stays -2147483648.
        return negative ? static_cast<std::int32_t>(0u - bits) : pattern;
    }
    // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    if (static_cast<std::int64_t>(value) > limit)
        return std::nullopt;
    const std::int64_t signedValue =
        negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return static_cast<std::int32_t>(signedValue);
}

std::int32_t toInteger(const QString &text) {
    if (const auto value = parseInteger(text))
        return *value;
    throw PlatformError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

} // namespace kdr740
