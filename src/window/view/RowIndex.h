// Where each screen row of the wrapped text starts. Two bytes per row (its length) plus the
// start of every 128th row, so short rows cost little and a row is found in a few steps.
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace kdr740::view {

class RowIndex {
public:
    // Longest row; longer stretches are split even without a reason on screen.
    static constexpr int kMaxLength = 0xFFFF;

    qint64 count() const { return qint64(lengths_.size()); }
    // Sum of all row lengths.
    qint64 total() const { return total_; }
    qint64 start(qint64 row) const;
    int length(qint64 row) const { return lengths_[std::size_t(row)]; }
    // The row holding `position`; a position where one row ends and the next begins
    // belongs to the next one; the end of the text belongs to the last row.
    qint64 rowAt(qint64 position) const;

    void append(int length);
    // Replaces rows [first, first + count) with rows of the given lengths.
    void replace(qint64 first, qint64 count, const std::vector<std::uint16_t> &lengths);
    void truncate(qint64 rows) { replace(rows, count() - rows, {}); }
    void clear();

private:
    static constexpr qint64 kGroup = 128;
    void restartGroupsFrom(qint64 group);

    std::vector<std::uint16_t> lengths_;
    std::vector<qint64> groupStarts_; // start of row g * kGroup
    qint64 total_ = 0;
};

} // namespace kdr740::view
