#include "Commands.h"

#include "BoardRun.h"
#include "Console.h"
#include "ExitStatus.h"
#include "LimitedTap.h"
#include "LinkCheckTap.h"
#include "ProgressLine.h"
#include "Report.h"

namespace kdr740::cli {

QStringList checkShortfalls(const check::Figures &f, const Invocation &invocation) {
    QStringList shortfalls;
    if (f.bytes == 0)
        return {QStringLiteral("no data came")};
    const bool checking = f.pattern != check::Pattern::None;
    if (checking && !f.lock_offset)
        shortfalls << QStringLiteral("the data never followed %1")
                          .arg(QString::fromLatin1(check::patternName(f.pattern)));
    if (f.errors > invocation.maxErrors)
        shortfalls << QStringLiteral("errors %1 > --max-errors %2")
                          .arg(f.errors)
                          .arg(invocation.maxErrors);
    // Lost or doubled data is never within limits: a FIFO link must not do it.
    if (f.gaps > 0)
        shortfalls << QStringLiteral("gaps %1 (missing %2 bytes)").arg(f.gaps).arg(f.missing);
    if (f.repeats > 0)
        shortfalls << QStringLiteral("repeats %1").arg(f.repeats);
    if (invocation.minRate && f.average_rate < *invocation.minRate)
        shortfalls << QStringLiteral("average_rate %1 MB/s < --min-rate %2 MB/s")
                          .arg(f.average_rate, 0, 'f', 2)
                          .arg(*invocation.minRate);
    return shortfalls;
}

int checkCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals) {
    BoardRun run(stopSignals);
    auto checkTap = std::make_shared<LinkCheckTap>(check::SharedLinkChecker::steadyClock());
    check::SharedLinkChecker &checker = checkTap->checker();
    checker.setPattern(invocation.pattern);
    auto tap =
        std::make_shared<LimitedTap>(checkTap, invocation.limit.bytes, [&run] { run.doneSoon(); });
    run.addTap(tap);
    // Figures count from the start of reception: the open and its drain are no stall.
    QObject::connect(&run, &BoardRun::started, [&checker] { checker.reset(); });

    std::optional<check::Figures> figures;
    if (run.open(invocation.serial, invocation.syncFifo)) {
        ProgressLine progress(console, [&checker] { return progressText(checker.figures()); });
        run.run(invocation.limit.time());
        figures = checker.figures();
    }
    run.close();

    const QStringList shortfalls = figures ? checkShortfalls(*figures, invocation) : QStringList();
    const int status = boardExitStatus(run, shortfalls.isEmpty() ? kExitPass : kExitFail);
    const QString verdict = status == kExitPass   ? QStringLiteral("pass")
                            : status == kExitFail ? QStringLiteral("fail")
                            : run.stopped()       ? QStringLiteral("stopped")
                                                  : QStringLiteral("board failed");
    if (invocation.json) {
        QJsonObject object = boardJson(invocation, run, status);
        object.insert(QStringLiteral("pattern"),
                      QString::fromLatin1(check::patternName(invocation.pattern)));
        if (figures) {
            object.insert(QStringLiteral("figures"), figuresJson(*figures));
            if (figures->lock_offset)
                object.insert(QStringLiteral("variant"), QString::fromStdString(check::describe(
                                                             figures->pattern, figures->variant)));
        }
        QJsonObject limits{
            {QStringLiteral("max_errors"), static_cast<qint64>(invocation.maxErrors)}};
        if (invocation.minRate)
            limits.insert(QStringLiteral("min_rate"), *invocation.minRate);
        object.insert(QStringLiteral("limits"), limits);
        object.insert(QStringLiteral("verdict"), verdict);
        object.insert(QStringLiteral("shortfalls"), QJsonArray::fromStringList(shortfalls));
        printJson(console, object);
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
    return status;
}

} // namespace kdr740::cli
