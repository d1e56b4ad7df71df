// Where a request to stop a run comes from (the command line's stop signals), so that a run
// knows no face: it is told, and can look whether one is pending.
#pragma once

#include <QObject>

namespace kdr740::run {

class StopSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The first stop asked for (a signal number), or 0; takes in one that is pending.
    virtual int received() const = 0;
    // Readable while a stop is pending (polled, never read); -1 when there is none.
    virtual int descriptor() const = 0;

signals:
    void stopRequested(int signalNumber);
};

} // namespace kdr740::run
