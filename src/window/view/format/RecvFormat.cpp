#include "RecvFormat.h"

void formatReceived(QByteArray &out, const std::uint8_t *bytes, qsizetype count, bool hex,
                    std::int8_t newlineCode) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    // Room for the longest piece and a line break per byte, written through a pointer: at
    // the chip's full rate this runs for every byte.
    const qsizetype old = out.size();
    out.resize(old + count * (hex ? 4 : 2));
    char *to = out.data() + old;
    const int code = newlineCode;
    for (qsizetype i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (hex) {
            if (b >= 0x10)
                *to++ = kHexDigits[b >> 4];
            *to++ = kHexDigits[b & 0x0F];
            *to++ = ' ';
        } else {
            *to++ = (b >= 0x2F && b <= 0x7F) ? char(b) : '.';
        }
        if (int(b) == code)
            *to++ = '\n';
    }
    out.truncate(to - out.constData());
}

void formatReceived(QString &out, const std::uint8_t *bytes, qsizetype count, bool hex,
                    std::int8_t newlineCode) {
    QByteArray latin1;
    formatReceived(latin1, bytes, count, hex, newlineCode);
    out += QLatin1StringView(latin1);
}
