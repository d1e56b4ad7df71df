#include "SavedText.h"

namespace kdr740 {

namespace {

// Pieces of a plain string: small enough for a quick Cancel, large enough for few writes.
constexpr qsizetype kPieceChars = 64 * 1024;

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

std::unique_ptr<SavedText> savedText(QString text) {
    return std::make_unique<StringText>(std::move(text));
}

} // namespace kdr740
