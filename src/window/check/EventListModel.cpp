/*
 * Holds check events in a table that stops growing at kKept rows and counts what comes after.
 * Events enter in batches through append(), while addLeftOut() adds losses from before the model
 * to the same count. Views read through data() and copies are made by text(); both form their
 * cells in cell(), so a copied line reads like the row on screen. clear() starts the list and the
 * count over together.
 */
#include "EventListModel.h"

#include "FigureTable.h"

namespace kdr740 {

namespace {

QString grouped(std::uint64_t value) {
    return QString::fromStdString(check::groupedCount(value, ' '));
}

} // namespace

// Takes events from the front of the batch while there is room and counts the rest. With 9990 rows
// kept and 25 new events, room is 10: rows 9990 to 9999 are added and leftOut_ grows by 15.
void EventListModel::append(const std::vector<check::CheckEvent> &events) {
    const std::size_t room = kKept - std::min(kKept, events_.size());
    const std::size_t taken = std::min(room, events.size());
    leftOut_ += events.size() - taken;
    // beginInsertRows() takes an inclusive last row, so inserting nothing would announce a range
    // that ends before it starts.
    if (taken == 0)
        return;
    const int first = static_cast<int>(events_.size());
    beginInsertRows({}, first, first + static_cast<int>(taken) - 1);
    events_.insert(events_.end(), events.begin(),
                   events.begin() + static_cast<std::ptrdiff_t>(taken));
    endInsertRows();
}

void EventListModel::addLeftOut(std::uint64_t count) {
    leftOut_ += count;
}

void EventListModel::clear() {
    beginResetModel();
    events_.clear();
    // A full list is large, so its memory is offered back instead of staying as spare capacity.
    events_.shrink_to_fit();
    leftOut_ = 0;
    endResetModel();
}

int EventListModel::rowCount(const QModelIndex &parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(events_.size());
}

int EventListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString EventListModel::cell(const check::CheckEvent &e, int column) const {
    using EventKind = check::CheckEvent::Kind;
    switch (column) {
    case Time:
        return QString::number(std::chrono::duration<double>(e.at).count(), 'f', 3);
    case Offset:
        return grouped(e.offset);
    case Kind:
        return QString::fromLatin1(check::eventKindName(e.kind));
    case Size:
        // Stalls and holds are measured in time, so this column gives their duration: 1.25 s reads
        // as "1250.0 ms".
        if (e.kind == EventKind::Stall || e.kind == EventKind::Held)
            return tr("%1 ms").arg(std::chrono::duration<double, std::milli>(e.duration).count(), 0,
                                   'f', 1);
        return e.size == 1 ? tr("1 byte") : tr("%1 bytes").arg(grouped(e.size));
    case Detail:
        if (e.kind == EventKind::Error)
            return tr("expected %1, received %2")
                .arg(QString::fromStdString(check::expectedHex(e)),
                     QString::fromStdString(check::receivedHex(e)));
        if (e.kind == EventKind::Held)
            return QString::fromLatin1(check::holdName(e.hold));
        return {};
    default:
        return {};
    }
}

QVariant EventListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const check::CheckEvent &e = events_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole)
        return cell(e, index.column());
    // Number columns are right-aligned so that their digits line up; the two text columns keep the
    // view's default.
    if (role == Qt::TextAlignmentRole && index.column() != Kind && index.column() != Detail)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant EventListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Time:
        return tr("Time (s)");
    case Offset:
        return tr("Offset");
    case Kind:
        return tr("Kind");
    case Size:
        return tr("Size");
    case Detail:
        return tr("Detail");
    default:
        return {};
    }
}

QString EventListModel::text(const std::vector<int> &rows) const {
    QStringList lines;
    QStringList heading;
    for (int column = 0; column < ColumnCount; ++column)
        heading << headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    lines << heading.join(u'\t');
    auto add = [&](const check::CheckEvent &e) {
        QStringList cells;
        for (int column = 0; column < ColumnCount; ++column)
            cells << cell(e, column);
        lines << cells.join(u'\t');
    };
    if (rows.empty()) {
        for (const check::CheckEvent &e : events_)
            add(e);
    } else {
        // Rows come out in the order given, so the caller sorts them; a number outside the list is
        // skipped.
        for (int row : rows)
            if (row >= 0 && row < rowCount())
                add(events_[static_cast<std::size_t>(row)]);
    }
    // Only a copy of the whole list tells of events left out, as a selection does not claim to be
    // complete.
    if (leftOut_ > 0 && rows.empty())
        lines << tr("... and %1 more events not kept").arg(grouped(leftOut_));
    return lines.join(u'\n') + u'\n';
}

} // namespace kdr740
