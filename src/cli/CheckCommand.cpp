#include "Commands.h"

#include "BoardRun.h"
#include "Console.h"
#include "EventLines.h"
#include "ExitStatus.h"
#include "Judge.h"
#include "LimitedTap.h"
#include "LinkCheckTap.h"
#include "ProgressLine.h"
#include "Report.h"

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
    // Told before the board is opened, as a capture's file is.
    EventLines eventLines;
    if (!invocation.eventsFile.isEmpty()) {
        QString error;
        if (!eventLines.open(invocation.eventsFile, error)) {
            console.err(QStringLiteral("kdr740-fifo: ") + error);
            return kExitFail;
        }
    }
    BoardRun run(stopSignals);
    auto checkTap = std::make_shared<LinkCheckTap>(check::SharedLinkChecker::steadyClock());
    check::SharedLinkChecker &checker = checkTap->checker();
    checker.setPattern(invocation.pattern);
    // The run ends with its last byte, not when this thread next looks.
    auto tap = std::make_shared<LimitedTap>(checkTap, invocation.limit.bytes, [&run, &checker] {
        checker.finish();
        run.doneSoon();
    });
    run.addTap(tap);

    const check::Limits limits = checkLimits(invocation);
    std::optional<check::Figures> figures;
    std::vector<check::CheckEvent> events;
    auto writeEvents = [&] {
        events.clear();
        checker.takeEvents(events);
        eventLines.write(events);
    };
    if (run.open(invocation.serial, invocation.syncFifo)) {
        ProgressLine progress(console, [&checker, &invocation] {
            return progressText(checker.figures(), invocation.limit.bytes);
        });
        QTimer eventsTimer;
        QObject::connect(&eventsTimer, &QTimer::timeout, writeEvents);
        eventsTimer.start(kEventsEveryMs);
        QTimer reportTimer;
        QObject::connect(&reportTimer, &QTimer::timeout, [&] {
            // As the summary will be, without the verdict not yet reached.
            QJsonObject line =
                reportJson(invocation, 0, {{QStringLiteral("report"), QStringLiteral("interval")}},
                           figuresJson(checker.figures()));
            line.remove(QStringLiteral("exit_status"));
            printJsonLine(console, line);
        });
        if (invocation.reportEverySeconds > 0)
            reportTimer.start(wholeMilliseconds(invocation.reportEverySeconds));
        run.run(invocation.limit.time(), stallLimit(invocation));
        checker.finish();
        figures = checker.figures();
    }
    run.close();
    writeEvents();
    QStringList warnings;
    if (eventLines.failed())
        warnings << QStringLiteral("the events file was cut short: %1").arg(eventLines.error());
    if (const std::uint64_t leftOut = checker.eventsLeftOut())
        warnings << QStringLiteral("%1 events came faster than they could be written").arg(leftOut);

    QStringList shortfalls;
    if (figures)
        for (const std::string &text : check::judge(*figures, limits).texts())
            shortfalls << QString::fromStdString(text);
    const int status = boardExitStatus(run, shortfalls.isEmpty() ? kExitPass : kExitFail);
    const QString verdict = verdictName(status, run);
    if (invocation.json) {
        QJsonObject object = boardJson(invocation, run, status);
        object.insert(QStringLiteral("pattern"),
                      QString::fromLatin1(check::patternName(invocation.pattern)));
        if (figures) {
            if (figures->lock_offset)
                object.insert(QStringLiteral("variant"), QString::fromStdString(check::describe(
                                                             figures->pattern, figures->variant)));
        }
        object.insert(QStringLiteral("limits"), limitsJson(limits));
        object.insert(QStringLiteral("verdict"), verdict);
        object.insert(QStringLiteral("shortfalls"), QJsonArray::fromStringList(shortfalls));
        if (!warnings.isEmpty()) {
            QJsonArray all = object.value(QStringLiteral("warnings")).toArray();
            for (const QString &warning : warnings)
                all.append(warning);
            object.insert(QStringLiteral("warnings"), all);
        }
        printReport(console, invocation, status, object,
                    figures ? std::optional(figuresJson(*figures)) : std::nullopt);
        reportBoardTrouble(console, run);
    } else {
        if (figures) {
            console.out(QStringLiteral("pattern: %1")
                            .arg(figures->lock_offset
                                     ? QString::fromStdString(
                                           check::describe(figures->pattern, figures->variant))
                                     : QString::fromLatin1(check::patternName(figures->pattern))));
            for (const QString &line : figureLines(*figures))
                console.out(line);
            console.out(QStringLiteral("verdict: ") + verdict +
                        (shortfalls.isEmpty() ? QString()
                                              : QStringLiteral(" (") +
                                                    shortfalls.join(QStringLiteral("; ")) + u')'));
        }
        reportBoardTrouble(console, run);
    }
    for (const QString &warning : warnings)
        console.err(QStringLiteral("kdr740-fifo: warning: ") + warning);
    return status;
}

} // namespace kdr740::cli
