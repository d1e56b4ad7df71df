/*
 * Converts between row numbers and text positions using row lengths and a stored start for each
 * group of rows. start() and rowAt() jump to a group's start and walk its rows from there.
 * append() extends both lists, while replace() shifts or recounts the starts behind an edit.
 * Between calls, total_ must equal the sum of lengths_, and each begun group must have its start.
 */
#include "RowIndex.h"

#include <algorithm>

namespace kdr740::view {

qint64 RowIndex::start(qint64 row) const {
    if (row >= count())
        return total_;
    // Row 300 lies in group 2: groupStarts_[2] plus the lengths of rows 256 to 299.
    const qint64 group = row / kGroup;
    qint64 position = groupStarts_[std::size_t(group)];
    for (qint64 r = group * kGroup; r < row; ++r)
        position += lengths_[std::size_t(r)];
    return position;
}

qint64 RowIndex::rowAt(qint64 position) const {
    if (lengths_.empty())
        return 0;
    // Finds the first group starting after `position`; the one before it holds the row. The max()
    // below sends a negative position to row 0.
    const auto after = std::upper_bound(groupStarts_.begin(), groupStarts_.end(), position);
    qint64 row = std::max<qint64>(0, after - groupStarts_.begin() - 1) * kGroup;
    qint64 start = groupStarts_[std::size_t(row / kGroup)];
    const qint64 last = count() - 1;
    // Rows of length 0 only ever end the text, so the first row reaching past `position`
    // is the one, or the last row.
    while (row < last && start + lengths_[std::size_t(row)] <= position) {
        start += lengths_[std::size_t(row)];
        ++row;
    }
    return row;
}

void RowIndex::append(int length) {
    if (lengths_.size() % kGroup == 0)
        groupStarts_.push_back(total_);
    // Needs a length from 0 to kMaxLength, so that the 16-bit entry and total_ agree.
    lengths_.push_back(std::uint16_t(length));
    total_ += length;
}

void RowIndex::replace(qint64 first, qint64 count, const std::vector<std::uint16_t> &lengths) {
    const auto at = lengths_.begin() + std::ptrdiff_t(first);
    if (qsizetype(lengths.size()) == count) {
        // Same rows, other lengths: the later groups only shift.
        qint64 delta = 0;
        for (qint64 i = 0; i < count; ++i)
            delta += qint64(lengths[std::size_t(i)]) - at[std::ptrdiff_t(i)];
        std::copy(lengths.begin(), lengths.end(), at);
        total_ += delta;
        const qint64 firstGroup = first / kGroup;
        const qint64 lastTouched = (first + std::max<qint64>(count, 1) - 1) / kGroup;
        for (qint64 g = firstGroup + 1; g < qint64(groupStarts_.size()); ++g)
            groupStarts_[std::size_t(g)] += delta;
        // Groups that start inside the replaced rows need their start recounted.
        if (lastTouched > firstGroup)
            restartGroupsFrom(firstGroup + 1);
        return;
    }
    lengths_.erase(at, at + std::ptrdiff_t(count));
    lengths_.insert(lengths_.begin() + std::ptrdiff_t(first), lengths.begin(), lengths.end());
    // This group starts at or before `first`, so the starts ahead of it still hold.
    restartGroupsFrom(first / kGroup);
}

// Rebuilds the starts from `group` on, and total_, out of lengths_, which must already hold the
// new rows.
void RowIndex::restartGroupsFrom(qint64 group) {
    group = std::min<qint64>(group, qint64(groupStarts_.size()));
    qint64 row = 0;
    qint64 position = 0;
    if (group > 0) {
        // Recount from the start of the last group kept.
        row = (group - 1) * kGroup;
        position = groupStarts_[std::size_t(group - 1)];
    }
    groupStarts_.resize(std::size_t(group));
    for (; row < count(); ++row) {
        // The walk begins one group early, whose start is already stored, so that one is not
        // pushed again.
        if (row % kGroup == 0 && row / kGroup >= group)
            groupStarts_.push_back(position);
        position += lengths_[std::size_t(row)];
    }
    total_ = position;
}

void RowIndex::clear() {
    lengths_ = {};
    groupStarts_ = {};
    total_ = 0;
}

} // namespace kdr740::view
