// Word wrapping of the view's text into screen rows. Greedy, as a text box wraps: a row ends
// after the last space that fits, or anywhere inside a word longer than the row; spaces at the
// end of a row may run past the edge. A row's breaks depend only on the text from its start, so
// appending lays out only the last row again and an edit in the middle only the rows from the
// one before it up to where the old breaks line up again. A new width is laid out in steps,
// while the rows of the old one still answer.
#pragma once

#include "GlyphWidths.h"
#include "RowIndex.h"
#include "TextStore.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kdr740::view {

class WrapLayout {
public:
    WrapLayout();
    ~WrapLayout();

    // A new font lays the rows out anew in full, at the next update().
    void setWidths(GlyphWidths *widths);
    // Room for text in a row, in pixels. Rows already laid out are laid out anew by rewrap()
    // steps; until the last one, rows() keeps the rows of the old width.
    void setWidth(int pixels);
    // The width rows() are laid out for.
    int width() const { return width_; }
    bool isValid() const { return valid_; }
    bool rewrapping() const { return rewrap_ != nullptr; }
    // Lays out up to about `budget` more characters at the new width; true once the new rows
    // have taken the place of the old ones.
    bool rewrap(const TextStore &text, qint64 budget);

    // Brings the rows up to the end of `text`: everything after a change of width or font,
    // else what was appended since.
    void update(const TextStore &text);
    // After text[position, position + removed) became `inserted` new characters. The rows
    // must have matched the text before the edit.
    void edited(const TextStore &text, qint64 position, qint64 removed, qint64 inserted);
    void clear();

    const RowIndex &rows() const { return rows_; }

    // Left edge of `position` within its row, in 1/64 pixel.
    int xOf(const TextStore &text, qint64 position);
    // The position in `row` nearest to `x` (1/64 pixel); never past a row's line break.
    qint64 positionAt(const TextStore &text, qint64 row, int x);
    // The end of `row` where a caret can stand: before its line break, or before the first
    // character of the next row.
    qint64 rowEndForCaret(const TextStore &text, qint64 row) const;

    // Calls f(position, units, codePoint, width) for every character of [from, to); a
    // surrogate pair is one character of two units.
    template <typename F> void forEachGlyph(const TextStore &text, qint64 from, qint64 to, F &&f);

private:
    struct Rewrap;

    GlyphWidths *widths_ = nullptr;
    int width_ = 0;
    bool valid_ = false;
    RowIndex rows_;
    std::unique_ptr<Rewrap> rewrap_;
};

template <typename F>
void WrapLayout::forEachGlyph(const TextStore &text, qint64 from, qint64 to, F &&f) {
    text.forEachRun(from, to, [&](const TextRun &run) {
        for (qsizetype i = 0; i < run.length; ++i) {
            const qint64 p = run.start + i;
            if (run.latin1) {
                const std::uint8_t c = run.latin1[i];
                f(p, 1, char32_t(c), widths_->latin1(c));
                continue;
            }
            const char16_t c = run.utf16[i];
            if (QChar::isHighSurrogate(c) && i + 1 < run.length &&
                QChar::isLowSurrogate(run.utf16[i + 1])) {
                const char32_t cp = QChar::surrogateToUcs4(c, run.utf16[i + 1]);
                f(p, 2, cp, widths_->of(cp));
                ++i;
            } else {
                f(p, 1, char32_t(c), widths_->of(c));
            }
        }
        return true;
    });
}

} // namespace kdr740::view
