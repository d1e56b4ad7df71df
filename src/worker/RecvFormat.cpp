/*
 * Appends received bytes to the text as hex pieces or single characters.
 */
#include "RecvFormat.h"

void formatReceived(QString &out, const std::uint8_t *bytes, qsizetype count, bool hex,
                    std::int8_t newlineCode) {
    static constexpr char16_t digits[] = u"0123456789abcdef";
    out.reserve(out.size() + count * (hex ? 3 : 1) + 16);
    // Widened with its sign: -1 stays -1 and equals no byte, while 10 matches 0x0A.
    const int code = newlineCode;
    for (qsizetype i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (hex) {
            // No leading zero: 0x0A gives "a ", 0x1F gives "1f ".
            if (b >= 0x10)
                out += QChar(digits[b >> 4]);
            out += QChar(digits[b & 0x0F]);
            out += u' ';
        } else {
            out += (b >= 0x2F && b <= 0x7F) ? QChar(b) : QChar(u'.');
        }
        if (int(b) == code)
            out += u'\n';
    }
}
