// --events for a run that checks what it receives (check, loopback): the checker's events go
// to the events file as they settle, and a file that failed fails the run, with its reason.
#pragma once

#include "EventFile.h"
#include "SharedLinkChecker.h"

#include <QJsonObject>
#include <QStringList>
#include <QTimer>

namespace kdr740::run {
class BoardRun;
}

namespace kdr740::cli {

class Console;
class StopSignals;
struct Invocation;

class CheckEventsOutput {
public:
    CheckEventsOutput(const Invocation &invocation, check::SharedLinkChecker &checker);

    // Opens the file before the board is: false, with the refusal printed (JSON too), when it
    // cannot be written. Nothing without --events.
    bool open(Console &console);
    // From now on, the settled events go out every kEventsEveryMs.
    void start();
    // The rest, once the run is over: a short wait for the file, none after a stop.
    void finish(run::BoardRun &run, StopSignals *stopSignals);

    // Why the file failed; empty when it did not (or there was none).
    QString error() const { return file_.error(); }
    // Told, but no failure: events that came faster than they could be kept or written.
    QStringList warnings() const;
    // The file's failure (events_error) and warnings, added to a run's JSON object.
    void addTo(QJsonObject &object) const;
    // The same on standard error.
    void tell(Console &console) const;

private:
    void writeEvents();

    const Invocation &invocation_;
    check::SharedLinkChecker &checker_;
    EventFile file_;
    QTimer timer_;
    std::vector<check::CheckEvent> events_;
};

} // namespace kdr740::cli
