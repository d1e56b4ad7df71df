// The board speaks Shift-JIS (code page 932).
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kdr740 {

struct ShiftJisResult {
    QByteArray bytes;
    // Set when a character cannot be carried: the first such character.
    std::optional<char32_t> unencodable;
};

ShiftJisResult encodeShiftJis(const QString &text);
// "'é' (U+00e9) cannot be sent in Shift-JIS", for a character encodeShiftJis() could not carry.
QString notInShiftJis(char32_t c);
// Bytes that are not valid Shift-JIS come back as U+FFFD.
QString decodeShiftJis(const QByteArray &bytes);

} // namespace kdr740
