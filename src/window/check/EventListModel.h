// The Link Check window's event list: every fault, stall and hold of the board's check, newest
// last. The first kKept are kept; the rest are only counted, so a night of faults costs a
// bounded amount of memory.
#pragma once

#include "CheckEvent.h"

#include <QAbstractTableModel>

#include <vector>

namespace kdr740 {

class EventListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr std::size_t kKept = 10000;
    enum Column { Time, Offset, Kind, Size, Detail, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    void append(const std::vector<check::CheckEvent> &events);
    // Events the checker could not keep for lack of a reader add to those left out.
    void addLeftOut(std::uint64_t count);
    void clear();

    const std::vector<check::CheckEvent> &events() const { return events_; }
    std::uint64_t leftOut() const { return leftOut_; }

    // The rows as tab-separated lines with a heading: all rows, or those in `rows`.
    QString text(const std::vector<int> &rows = {}) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QString cell(const check::CheckEvent &event, int column) const;

    std::vector<check::CheckEvent> events_;
    std::uint64_t leftOut_ = 0;
};

} // namespace kdr740
