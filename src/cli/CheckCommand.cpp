/*
 * Runs a link check on a board from the command line: received bytes go through a byte-limiting
 * tap into a shared checker, whose figures feed the progress line, the interval reports and the
 * final verdict. The outputs are opened first, then the board; after the run the board is closed,
 * the events are finished, and only then are the limits judged and the exit status worked out.
 * JSON and plain text differ only in how that result is told.
 */
#include "Commands.h"

#include "BoardRun.h"
#include "CheckEventsOutput.h"
#include "Console.h"
#include "ExitStatus.h"
#include "IntervalReport.h"
#include "Judge.h"
#include "LimitedTap.h"
#include "LinkCheckTap.h"
#include "ProgressLine.h"
#include "Report.h"
#include "StopSignals.h"

#include <QTimer>

namespace kdr740::cli {

check::Limits checkLimits(const Invocation &invocation) {
    check::Limits limits;
    limits.max_errors = invocation.maxErrors;
    limits.max_resyncs = invocation.maxResyncs;
    // Only check searches: a stream a run sent itself is checked from its first byte.
    if (invocation.command == Command::Check)
        limits.max_lead = invocation.maxLead.value_or(check::defaultMaxLead(invocation.pattern));
    limits.min_rate = invocation.minRate;
    if (const auto stall = stallLimit(invocation))
        limits.stall_limit = *stall;
    return limits;
}

int checkCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals) {
    auto checkTap = std::make_shared<LinkCheckTap>(check::SharedLinkChecker::steadyClock());
    check::SharedLinkChecker &checker = checkTap->checker();
    checker.setPattern(invocation.pattern);
    // Told before the board is opened, as a capture's file is.
    CheckEventsOutput events(invocation, checker);
    if (!events.open(console))
        return kExitFail;
    run::BoardRun run(stopSignals);
    // The run ends with its last byte, not when this thread next looks.
    auto tap =
        std::make_shared<run::LimitedTap>(checkTap, invocation.limit.bytes, [&run, &checker] {
            checker.finish();
            run.doneSoon();
        });
    // The tap must be in place before the board is opened, or the first bytes would pass
    // unchecked.
    run.addTap(tap);

    const check::Limits limits = checkLimits(invocation);
    std::optional<check::Figures> figures;
    if (run.open(invocation.serial, invocation.syncFifo)) {
        // The progress line and the interval report live only in this block, so both are gone
        // before the board is closed and the result is printed.
        ProgressLine progress(console, [&checker, &invocation] {
            return progressText(checker.figures(), invocation.limit.bytes);
        });
        events.start();
        IntervalReport interval(console, invocation,
                                [&checker] { return figuresJson(checker.figures()); });
        run.run(invocation.limit.time(), stallLimit(invocation));
        // Needed for the runs that end without reaching the byte limit, such as by time or by a
        // stop signal. The figures are taken after it, so they describe the ended check.
        checker.finish();
        figures = checker.figures();
    }
    run.close();
    // Comes before the exit status because it can still change it: the last write of events may
    // fail, and a stop signal during the wait is taken into the run.
    events.finish(run, stopSignals);
    const QString eventsError = events.error();

    QStringList shortfalls;
    // When the board did not open there are no figures and nothing is judged. The shortfalls then
    // stay empty, and the run handed to boardExitStatus() has to tell the failure.
    if (figures)
        shortfalls = report::shortfallTexts(check::judge(*figures, limits));
    const int status =
        boardExitStatus(run, shortfalls.isEmpty() && eventsError.isEmpty() ? kExitPass : kExitFail);
    const QString verdict = verdictName(status, run);
    if (invocation.json) {
        QJsonObject object = boardJson(invocation, run, status);
        report::insertCheckResult(object, invocation.pattern, figures ? &*figures : nullptr, limits,
                                  verdict, shortfalls);
        events.addTo(object);
        printReport(console, invocation, status, object);
        reportBoardTrouble(console, run);
    } else {
        if (figures) {
            // The variant is named only when lock_offset is set; otherwise the pattern's plain
            // name is printed.
            console.out(QStringLiteral("pattern: %1")
                            .arg(figures->lock_offset
                                     ? QString::fromStdString(
                                           check::describe(figures->pattern, figures->variant))
                                     : QString::fromLatin1(check::patternName(figures->pattern))));
            for (const QString &line : figureLines(*figures))
                console.out(line);
            console.out(verdictLine(verdict, shortfalls));
        }
        reportBoardTrouble(console, run);
    }
    events.tell(console);
    return status;
}

} // namespace kdr740::cli
