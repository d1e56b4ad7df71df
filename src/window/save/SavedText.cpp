#include "SavedText.h"

#include "TextStore.h"

namespace kdr740 {

namespace {

// Pieces of a plain string: small enough for a quick Cancel, large enough for few writes.
constexpr qsizetype kPieceChars = 64 * 1024;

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
    explicit SnapshotText(view::TextSnapshot snapshot) : snapshot_(std::move(snapshot)) {}

    qint64 length() const override { return snapshot_.size(); }

    void encode(const Take &take) const override {
        QByteArray piece;
        // A chunk never ends inside a surrogate pair, so each is whole characters.
        snapshot_.forEachRun([&](const view::TextRun &run) {
            piece.clear();
            if (run.latin1)
                appendLatin1AsUtf8(piece, run.latin1, run.length);
            else
                piece = QStringView(run.utf16, run.length).toUtf8();
            return take(piece, run.length);
        });
    }

private:
    view::TextSnapshot snapshot_;
};

class StringText : public SavedText {
public:
    explicit StringText(QString text) : text_(std::move(text)) {}

    qint64 length() const override { return text_.size(); }

    void encode(const Take &take) const override {
        for (qsizetype from = 0; from < text_.size();) {
            qsizetype n = std::min(kPieceChars, text_.size() - from);
            if (from + n < text_.size() && text_.at(from + n - 1).isHighSurrogate())
                ++n;
            if (!take(QStringView(text_).mid(from, n).toUtf8(), n))
                return;
            from += n;
        }
    }

private:
    QString text_;
};

} // namespace

std::unique_ptr<SavedText> savedText(view::TextSnapshot snapshot) {
    return std::make_unique<SnapshotText>(std::move(snapshot));
}

std::unique_ptr<SavedText> savedText(QString text) {
    return std::make_unique<StringText>(std::move(text));
}

} // namespace kdr740
