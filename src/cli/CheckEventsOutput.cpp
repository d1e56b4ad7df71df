/*
 * Moves the checker's events to the file named for them: a timer drains the checker into the
 * file's queue during the run, and finish() drains it a last time and waits for the queue. Calls
 * go open(), start(), finish(), and then the error and the warnings can be told, as JSON or on the
 * console. Without a file name open() succeeds with nothing opened.
 */
#include "CheckEventsOutput.h"

#include "BoardRun.h"
#include "CommandLine.h"
#include "Console.h"
#include "ExitStatus.h"
#include "Report.h"
#include "StopSignals.h"

#include <QJsonArray>

namespace kdr740::cli {

CheckEventsOutput::CheckEventsOutput(const Invocation &invocation,
                                     check::SharedLinkChecker &checker)
    : invocation_(invocation), checker_(checker) {
    // The lambda keeps this object's address, so the object must stay where it was built. The
    // connection ends with timer_, a member.
    QObject::connect(&timer_, &QTimer::timeout, [this] { writeEvents(); });
}

bool CheckEventsOutput::open(Console &console) {
    if (invocation_.eventsFile.isEmpty())
        return true;
    QString error;
    if (file_.open(invocation_.eventsFile, error))
        return true;
    if (invocation_.json)
        printReport(console, invocation_, kExitFail,
                    {{QStringLiteral("error"), error}, {QStringLiteral("events_error"), error}});
    console.err(QStringLiteral("kdr740-fifo: ") + error);
    return false;
}

void CheckEventsOutput::start() {
    // The timer fires only while this thread runs an event loop, as it does during the run.
    timer_.start(kEventsEveryMs);
}

void CheckEventsOutput::writeEvents() {
    // One vector serves every round, so its storage is reused; it must be emptied or the previous
    // events would be pushed again.
    events_.clear();
    checker_.takeEvents(events_);
    file_.push(events_);
}

void CheckEventsOutput::finish(run::BoardRun &run, StopSignals *stopSignals) {
    timer_.stop();
    // Events since the last tick are still in the checker, and must be queued before the file is
    // finished.
    writeEvents();
    // What is queued gets a short while to be written out, none once the run was stopped.
    file_.finish(run.stopped() ? std::chrono::milliseconds(0) : EventFile::kPatience,
                 stopSignals ? StopSignals::signalDescriptor() : -1);
    // A stop during that wait counts, as one during the run does.
    run.takeStop();
}

QStringList CheckEventsOutput::warnings() const {
    QStringList warnings;
    if (file_.isOpen())
        if (const std::uint64_t leftOut = checker_.eventsLeftOut() + file_.leftOut())
            warnings
                << QStringLiteral("%1 events came faster than they could be written").arg(leftOut);
    return warnings;
}

void CheckEventsOutput::addTo(QJsonObject &object) const {
    if (!error().isEmpty())
        object.insert(QStringLiteral("events_error"), error());
    const QStringList told = warnings();
    if (told.isEmpty())
        return;
    // Warnings already in the object are kept. The array is a copy, so it has to be inserted again
    // after the additions.
    QJsonArray all = object.value(QStringLiteral("warnings")).toArray();
    for (const QString &warning : told)
        all.append(warning);
    object.insert(QStringLiteral("warnings"), all);
}

void CheckEventsOutput::tell(Console &console) const {
    if (!error().isEmpty())
        console.err(QStringLiteral("kdr740-fifo: ") + error());
    for (const QString &warning : warnings())
        console.err(QStringLiteral("kdr740-fifo: warning: ") + warning);
}

} // namespace kdr740::cli
