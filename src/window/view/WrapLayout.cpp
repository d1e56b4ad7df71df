#include "WrapLayout.h"

#include <algorithm>
#include <cstring>

namespace kdr740::view {

namespace {

// Cuts characters fed in order into rows. onRow(start, length) gets every finished row and
// returns false to stop.
class RowBreaker {
public:
    RowBreaker(GlyphWidths &widths, int room, qint64 start)
        : widths_(widths), room_(room), rowStart_(start) {}

    qint64 openRowStart() const { return rowStart_; }

    template <typename OnRow> bool feed(const TextRun &run, OnRow &onRow) {
        return run.latin1 ? feedLatin1(run, onRow) : feedUtf16(run, onRow);
    }

private:
    // Received text is all Latin-1 and mostly characters that simply fit: those go in
    // stretches, each character one table look-up and one add, and only a line break, a
    // character that does not fit and the row's length cap take step()'s turns.
    template <typename OnRow> bool feedLatin1(const TextRun &run, OnRow &onRow) {
        const std::uint8_t *s = run.latin1;
        // Found once and kept until passed: a line without a break spans many rows, and
        // searching the rest of the run again for each of them costs more than the layout.
        qsizetype lineBreak = -1;
        qsizetype i = 0;
        while (i < run.length) {
            if (lineBreak < i) {
                const void *found = std::memchr(s + i, '\n', std::size_t(run.length - i));
                lineBreak =
                    found ? qsizetype(static_cast<const std::uint8_t *>(found) - s) : run.length;
            }
            // Up to the line break or the character that reaches the length cap.
            const qint64 capAt = rowStart_ + RowIndex::kMaxLength - 2 - run.start;
            const qsizetype end =
                qsizetype(std::min<qint64>(lineBreak, std::max<qint64>(i, capAt)));
            int x = x_;
            qsizetype j = i;
            for (; j < end; ++j) {
                const int next = x + widths_.latin1(s[j]);
                if (next > room_)
                    break;
                x = next;
            }
            noteLastBreak(run, i, j, x);
            x_ = x;
            if (j == run.length)
                return true;
            if (!step(run.start + j, 1, s[j], widths_.latin1(s[j]), onRow))
                return false;
            i = j + 1;
        }
        return true;
    }

    // The last space or tab of [from, to), which ends at `xAtTo`, is where the row may end.
    void noteLastBreak(const TextRun &run, qsizetype from, qsizetype to, int xAtTo) {
        int x = xAtTo;
        for (qsizetype k = to; k > from; --k) {
            const std::uint8_t c = run.latin1[k - 1];
            if (c == ' ' || c == '\t') {
                lastBreak_ = run.start + k;
                xAtBreak_ = x;
                return;
            }
            x -= widths_.latin1(c);
        }
    }

    template <typename OnRow> bool feedUtf16(const TextRun &run, OnRow &onRow) {
        const char16_t *s = run.utf16;
        for (qsizetype i = 0; i < run.length; ++i) {
            char32_t c = s[i];
            int units = 1;
            // The store never splits a pair between chunks, so its halves meet in one run.
            if (QChar::isHighSurrogate(s[i]) && i + 1 < run.length &&
                QChar::isLowSurrogate(s[i + 1])) {
                c = QChar::surrogateToUcs4(s[i], s[i + 1]);
                units = 2;
            }
            if (!step(run.start + i, units, c, widths_.of(c), onRow))
                return false;
            i += units - 1;
        }
        return true;
    }

    template <typename OnRow>
    inline bool step(qint64 p, int units, char32_t c, int w, OnRow &onRow) {
        if (c == u'\n')
            return endRow(p + 1, onRow);
        if (c == u' ' || c == u'\t') {
            // Spaces may hang past the edge; a row can end after any of them.
            x_ += w;
            lastBreak_ = p + units;
            xAtBreak_ = x_;
        } else {
            if (x_ + w > room_ && p > rowStart_ && !wrapBefore(p, w, onRow))
                return false;
            x_ += w;
        }
        if (p + units - rowStart_ >= RowIndex::kMaxLength - 1)
            return endRow(p + units, onRow);
        return true;
    }

    template <typename OnRow> bool wrapBefore(qint64 p, int w, OnRow &onRow) {
        if (lastBreak_ > rowStart_) {
            const int carried = x_ - xAtBreak_;
            if (!endRow(lastBreak_, onRow))
                return false;
            x_ = carried;
            if (x_ + w <= room_ || p == rowStart_)
                return true;
        }
        return endRow(p, onRow);
    }

    template <typename OnRow> bool endRow(qint64 next, OnRow &onRow) {
        const qint64 start = rowStart_;
        rowStart_ = next;
        x_ = 0;
        lastBreak_ = -1;
        return onRow(start, int(next - start));
    }

    GlyphWidths &widths_;
    const int room_;
    qint64 rowStart_;
    qint64 lastBreak_ = -1;
    int x_ = 0;
    int xAtBreak_ = 0;
};

} // namespace

// The rows of a new width so far, and where laying them out goes on.
struct WrapLayout::Rewrap {
    Rewrap(GlyphWidths &widths, int pixels)
        : width(pixels), breaker(widths, pixels * GlyphWidths::kUnit, 0) {}

    const int width;
    RowBreaker breaker;
    RowIndex rows;
    qint64 done = 0;
};

WrapLayout::WrapLayout() = default;
WrapLayout::~WrapLayout() = default;

void WrapLayout::setWidths(GlyphWidths *widths) {
    if (rewrap_)
        width_ = rewrap_->width;
    rewrap_.reset();
    widths_ = widths;
    valid_ = false;
}

void WrapLayout::setWidth(int pixels) {
    if (!valid_) {
        width_ = pixels;
        return;
    }
    if (rewrap_ && rewrap_->width == pixels)
        return;
    rewrap_.reset();
    if (pixels != width_)
        rewrap_ = std::make_unique<Rewrap>(*widths_, pixels);
}

bool WrapLayout::rewrap(const TextStore &text, qint64 budget) {
    if (!rewrap_)
        return false;
    Rewrap &r = *rewrap_;
    qint64 to = std::min(text.size(), r.done + budget);
    // A step never ends between the halves of a surrogate pair.
    if (to > r.done && to < text.size() && QChar::isHighSurrogate(text.at(to - 1)) &&
        QChar::isLowSurrogate(text.at(to)))
        ++to;
    auto onRow = [&r](qint64, int length) {
        r.rows.append(length);
        return true;
    };
    text.forEachRun(r.done, to, [&](const TextRun &run) { return r.breaker.feed(run, onRow); });
    r.done = to;
    if (to < text.size())
        return false;
    r.rows.append(int(text.size() - r.breaker.openRowStart()));
    rows_ = std::move(r.rows);
    width_ = r.width;
    rewrap_.reset();
    return true;
}

void WrapLayout::clear() {
    if (rewrap_)
        width_ = rewrap_->width;
    rewrap_.reset();
    rows_.clear();
    rows_.append(0);
    valid_ = widths_ != nullptr;
}

void WrapLayout::update(const TextStore &text) {
    if (valid_ && rows_.count() > 0 && rows_.total() == text.size())
        return;
    qint64 from = 0;
    if (valid_ && rows_.count() > 0) {
        // Only appended text is new: the last row was open, lay it out again.
        from = rows_.start(rows_.count() - 1);
        rows_.truncate(rows_.count() - 1);
    } else {
        rows_.clear();
        valid_ = true;
    }
    RowBreaker breaker(*widths_, width_ * GlyphWidths::kUnit, from);
    auto onRow = [this](qint64, int length) {
        rows_.append(length);
        return true;
    };
    text.forEachRun(from, text.size(),
                    [&](const TextRun &run) { return breaker.feed(run, onRow); });
    rows_.append(int(text.size() - breaker.openRowStart()));
}

void WrapLayout::edited(const TextStore &text, qint64 position, qint64 removed, qint64 inserted) {
    if (!valid_ || rows_.count() == 0)
        return;
    // A rewrap that already passed the edit starts over.
    if (rewrap_ && position < rewrap_->done)
        rewrap_ = std::make_unique<Rewrap>(*widths_, rewrap_->width);
    const qint64 oldEnd = position + removed;
    const qint64 delta = inserted - removed;
    // The row before may take in what the edit shortened.
    const qint64 first = std::max<qint64>(0, rows_.rowAt(position) - 1);
    const qint64 from = rows_.start(first);

    // Walks the old rows alongside the new ones, to stop where a new row starts where an old
    // one did, past the edit: from there on nothing changes.
    qint64 oldRow = rows_.rowAt(oldEnd);
    qint64 oldStart = rows_.start(oldRow);
    qint64 resyncRow = -1;
    std::vector<std::uint16_t> fresh;
    RowBreaker breaker(*widths_, width_ * GlyphWidths::kUnit, from);
    auto onRow = [&](qint64 start, int length) {
        fresh.push_back(std::uint16_t(length));
        const qint64 old = start + length - delta;
        if (old < oldEnd)
            return true;
        while (oldRow < rows_.count() && oldStart < old)
            oldStart += rows_.length(oldRow++);
        if (oldRow < rows_.count() && oldStart == old) {
            resyncRow = oldRow;
            return false;
        }
        return true;
    };
    text.forEachRun(from, text.size(),
                    [&](const TextRun &run) { return breaker.feed(run, onRow); });
    if (resyncRow >= 0) {
        rows_.replace(first, resyncRow - first, fresh);
        return;
    }
    fresh.push_back(std::uint16_t(text.size() - breaker.openRowStart()));
    rows_.replace(first, rows_.count() - first, fresh);
}

int WrapLayout::xOf(const TextStore &text, qint64 position) {
    const qint64 row = rows_.rowAt(position);
    int x = 0;
    forEachGlyph(text, rows_.start(row), position,
                 [&](qint64, int, char32_t c, int w) { x += c == u'\n' ? 0 : w; });
    return x;
}

qint64 WrapLayout::rowEndForCaret(const TextStore &text, qint64 row) const {
    const qint64 start = rows_.start(row);
    const qint64 end = start + rows_.length(row);
    if (end == start)
        return start;
    if (row + 1 == rows_.count() && text.at(end - 1) != u'\n')
        return end;
    // Before the line break, or before the character that wrapped (a low surrogate never
    // starts one, so stepping back one unit stays on a character boundary unless it is
    // the second half of a pair).
    qint64 p = end - 1;
    if (p > start && QChar::isLowSurrogate(text.at(p)) && QChar::isHighSurrogate(text.at(p - 1)))
        --p;
    return p;
}

qint64 WrapLayout::positionAt(const TextStore &text, qint64 row, int x) {
    const qint64 start = rows_.start(row);
    const qint64 last = rowEndForCaret(text, row);
    qint64 found = -1;
    int left = 0;
    forEachGlyph(text, start, last, [&](qint64 p, int, char32_t, int w) {
        if (found < 0 && x < left + w / 2)
            found = p;
        left += w;
    });
    return found < 0 ? last : found;
}

} // namespace kdr740::view
