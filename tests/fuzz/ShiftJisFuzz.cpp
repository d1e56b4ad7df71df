// Shift-JIS both ways. The input's bytes are decoded as received bytes, and read as UTF-8
// they are encoded as typed text; whatever one round trip gives, a second gives again.
#include "FuzzCheck.h"
#include "ShiftJis.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

using namespace kdr740;

namespace {

void encodeSettles(const QString &text) {
    const ShiftJisResult first = encodeShiftJis(text);
    if (first.unencodable) {
        FUZZ_CHECK(text.toUcs4().contains(*first.unencodable));
        FUZZ_CHECK(!notInShiftJis(*first.unencodable).isEmpty());
        return;
    }
    const QString back = decodeShiftJis(first.bytes);
    FUZZ_CHECK(!back.contains(QChar::ReplacementCharacter));
    const ShiftJisResult second = encodeShiftJis(back);
    FUZZ_CHECK(!second.unencodable);
    FUZZ_CHECK(second.bytes == first.bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const QString received = decodeShiftJis(bytes);
    // Every byte gives at most one character.
    FUZZ_CHECK(received.size() <= bytes.size());
    if (!received.contains(QChar::ReplacementCharacter))
        encodeSettles(received);

    encodeSettles(QString::fromUtf8(bytes));
    return 0;
}
