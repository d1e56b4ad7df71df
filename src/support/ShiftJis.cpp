/*
 * Converts between Qt strings and CP932 through iconv, with one small owner class for the
 * conversion handle. Encoding feeds it single characters and stops at the first that fails;
 * decoding feeds it everything left and resumes after each bad byte. If iconv offers no such
 * conversion, encoding reports the first character and decoding replaces each byte.
 */
#include "ShiftJis.h"

#include <QList>

#include <cerrno>
#include <iconv.h>

namespace kdr740 {

namespace {

class Converter {
public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok())
            iconv_close(cd_);
    }
    // The handle is closed in the destructor, so a copy would close it twice.
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Converts as much as it can; returns the count of input bytes left unconverted.
    std::size_t convert(const char *in, std::size_t inSize, QByteArray &out) {
        char *inPtr = const_cast<char *>(in);
        std::size_t inLeft = inSize;
        char buffer[4096];
        while (inLeft > 0) {
            char *outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t rc = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<qsizetype>(outPtr - buffer));
            // E2BIG only means the buffer is full: its content is already saved, and the loop goes
            // on with the rest. Any other error leaves the input pointer at the offending bytes.
            if (rc == static_cast<std::size_t>(-1) && errno != E2BIG)
                break;
        }
        return inLeft;
    }

private:
    iconv_t cd_;
};

} // namespace

ShiftJisResult encodeShiftJis(const QString &text) {
    ShiftJisResult result;
    // One code point at a time, so the one that cannot be carried is known exactly.
    Converter converter("CP932", "UTF-32LE");
    const QList<uint> codePoints = text.toUcs4();
    for (const uint cp : codePoints) {
        const char32_t c = cp;
        // Lowest byte first, as UTF-32LE wants it: U+00E9 becomes E9 00 00 00.
        char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                      static_cast<char>((c >> 16) & 0xFF), static_cast<char>((c >> 24) & 0xFF)};
        if (!converter.ok() || converter.convert(in, sizeof in, result.bytes) != 0) {
            // The bytes of the characters before this one stay in the result, so a caller has to
            // check this field before using them.
            result.unencodable = c;
            return result;
        }
    }
    return result;
}

QString decodeShiftJis(const QByteArray &bytes) {
    Converter converter("UTF-8", "CP932");
    QString out;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        QByteArray utf8;
        const std::size_t left =
            converter.ok() ? converter.convert(bytes.constData() + pos,
                                               static_cast<std::size_t>(bytes.size() - pos), utf8)
                           : static_cast<std::size_t>(bytes.size() - pos);
        out += QString::fromUtf8(utf8);
        pos = bytes.size() - static_cast<qsizetype>(left);
        if (left > 0) {
            out += QChar::ReplacementCharacter;
            // Skipping one byte guarantees progress. For 41 82, "A" is converted and one byte is
            // left, so pos is 1; the cut-off lead byte becomes U+FFFD and pos reaches 2.
            ++pos;
        }
    }
    return out;
}

QString notInShiftJis(char32_t c) {
    return QStringLiteral("'%1' (U+%2) cannot be sent in Shift-JIS")
        .arg(QString::fromUcs4(&c, 1))
        .arg(static_cast<uint>(c), 4, 16, QChar(u'0'));
}

} // namespace kdr740
