/*
 * Encodes a text snapshot as UTF-8 and hands it to the caller one chunk at a time, so encode holds
 * no more than one encoded chunk.
 */
#include "SnapshotText.h"

namespace kdr740::view {

namespace {

// Makes room for two bytes a character, the most Latin-1 needs in UTF-8, then trims to what was
// written. 0xE9 becomes 0xC3 0xA9: the top two bits go into the first byte, the low six into the
// second.
void appendLatin1AsUtf8(QByteArray &out, const std::uint8_t *from, qsizetype count) {
    const qsizetype old = out.size();
    out.resize(old + 2 * count);
    char *to = out.data() + old;
    for (qsizetype i = 0; i < count; ++i) {
        const std::uint8_t c = from[i];
        if (c < 0x80) {
            *to++ = char(c);
        } else {
            *to++ = char(0xC0 | (c >> 6));
            *to++ = char(0x80 | (c & 0x3F));
        }
    }
    out.resize(to - out.constData());
}

class SnapshotText : public SavedText {
public:
    explicit SnapshotText(TextSnapshot snapshot) : snapshot_(std::move(snapshot)) {}

    qint64 length() const override { return snapshot_.size(); }

    void encode(const Take &take) const override {
        QByteArray piece;
        // A chunk never ends inside a surrogate pair, so each is whole characters.
        snapshot_.forEachRun([&](const TextRun &run) {
            piece.clear();
            if (run.latin1)
                appendLatin1AsUtf8(piece, run.latin1, run.length);
            else
                piece = QStringView(run.utf16, run.length).toUtf8();
            // The length counts UTF-16 units, not encoded bytes; a false from take ends the walk.
            return take(piece, run.length);
        });
    }

private:
    TextSnapshot snapshot_;
};

} // namespace

std::unique_ptr<SavedText> savedText(TextSnapshot snapshot) {
    return std::make_unique<SnapshotText>(std::move(snapshot));
}

} // namespace kdr740::view
