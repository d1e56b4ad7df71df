#include "Commands.h"

#include "BoardRun.h"
#include "CaptureWriter.h"
#include "CheckEventsOutput.h"
#include "Console.h"
#include "ExitStatus.h"
#include "IntervalReport.h"
#include "LimitedTap.h"
#include "LinkCheckTap.h"
#include "ProgressLine.h"
#include "Report.h"
#include "StopSignals.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kdr740::cli {

namespace {

// Opened here rather than on the writer's thread, so that a file that cannot be written is
// told before the board is opened.
int openOutput(const QString &path, int &error) {
    if (path != QLatin1String("-"))
        return CaptureWriter::createFile(path, error);
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    error = fd < 0 ? errno : 0;
    return fd;
}

// The rest of the buffer goes out. A stop signal gives up on a reader that takes no more, at
// once when it comes now, or when the reader of a run stopped by one takes nothing for a while.
void waitForWriter(CaptureWriter &writer, StopSignals *stopSignals, const run::BoardRun &run) {
    if (!writer.ended()) {
        QEventLoop loop;
        QTimer look;
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        std::uint64_t written = writer.bytesWritten();
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (writer.ended()) {
                loop.quit();
                return;
            }
            if (writer.bytesWritten() != written) {
                written = writer.bytesWritten();
                sinceProgress.restart();
            } else if (run.stopped() &&
                       sinceProgress.elapsed() >= CaptureWriter::kReaderPatience.count()) {
                writer.abandon();
            }
        });
        look.start(10);
        if (stopSignals) {
            StopSignals::takeAnother();
            QObject::connect(stopSignals, &StopSignals::stopRequested, &loop,
                             [&writer] { writer.abandon(); });
        }
        loop.exec();
    }
    writer.finish();
}

// The figures a capture has, under the link check's names.
check::Figures capturedFigures(std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
    check::Figures captured;
    captured.bytes = bytes;
    captured.elapsed = elapsed;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    captured.average_rate = seconds > 0 ? double(bytes) / seconds / 1e6 : 0.0;
    return captured;
}

} // namespace

int captureCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals) {
    const bool toStdout = invocation.output == QLatin1String("-");
    const QString shownPath = toStdout ? QStringLiteral("standard output") : invocation.output;
    // Stalls of the board and holds of the tool, for --events: a check without a pattern.
    auto watch = std::make_shared<LinkCheckTap>(check::SharedLinkChecker::steadyClock());
    CheckEventsOutput events(invocation, watch->checker());
    if (!events.open(console))
        return kExitFail;
    int openError = 0;
    const int fd = openOutput(invocation.output, openError);
    if (fd < 0) {
        const QString reason =
            writeFailureReason(shownPath, writeFailure(WriteStep::Open, openError));
        const QString error = reason.contains(shownPath)
                                  ? reason
                                  : QStringLiteral("cannot write %1: %2").arg(shownPath, reason);
        if (invocation.json)
            printReport(console, invocation, kExitFail,
                        {{QStringLiteral("output"), invocation.output},
                         {QStringLiteral("write_error"), error}},
                        std::nullopt, toStdout);
        console.err(QStringLiteral("kdr740-fifo: ") + error);
        return kExitFail;
    }

    run::BoardRun run(stopSignals);
    CaptureWriter::Options options;
    options.descriptor = fd;
    // On the writing thread: a writer that failed ends the run. It ends before the run does.
    options.onEnded = [&run] { run.doneSoon(); };
    auto writer = std::make_shared<CaptureWriter>(shownPath, std::move(options));
    auto tap = std::make_shared<run::LimitedTap>(writer, invocation.limit.bytes,
                                                 [&run] { run.doneSoon(); });
    run.addTap(tap);
    if (!invocation.eventsFile.isEmpty())
        run.addTap(watch);

    double seconds = 0;
    if (run.open(invocation.serial, invocation.syncFifo)) {
        ProgressLine progress(console, [&run, &writer] {
            return captureProgressText(writer->bytesTaken(), run.elapsed());
        });
        events.start();
        IntervalReport interval(console, invocation, [&run, &writer] {
            return figuresJson(capturedFigures(writer->bytesTaken(), run.elapsed()),
                               {"bytes", "elapsed", "average_rate"});
        });
        run.run(invocation.limit.time(), stallLimit(invocation));
        seconds = std::chrono::duration<double>(run.elapsed()).count();
    }
    // The writer first: a full buffer whose reader stopped must not hold the worker's end.
    writer->stop();
    run.close();
    // Everything taken reaches the file before the figures are told.
    waitForWriter(*writer, stopSignals, run);
    watch->checker().finish();
    events.finish(run, stopSignals);
    const QString eventsError = events.error();

    const std::uint64_t written = writer->bytesWritten();
    QString failure;
    if (writer->failure())
        failure = toStdout && writer->failure()->error == EPIPE
                      ? QStringLiteral("standard output was closed by its reader")
                      : writeFailureReason(shownPath, *writer->failure());
    const bool stalled = run.end() == run::RunEnd::Stalled;
    const QString stall = stalled ? QStringLiteral("no data came for %1 s (--stall-limit)")
                                        .arg(invocation.stallLimitSeconds)
                                  : QString();
    // What reached the file, judged as a check without a pattern is: something must come,
    // as fast as asked.
    const check::Figures captured =
        capturedFigures(written, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::duration<double>(seconds)));
    const double rate = captured.average_rate;
    QStringList shortfalls;
    if (stalled)
        shortfalls << stall;
    if (!run.stopped() && run.failure().isEmpty() && failure.isEmpty()) {
        check::Limits limits;
        limits.min_rate = invocation.minRate;
        for (const std::string &text : check::judge(captured, limits).texts())
            shortfalls << QString::fromStdString(text);
    }
    const int status = boardExitStatus(
        run,
        failure.isEmpty() && shortfalls.isEmpty() && eventsError.isEmpty() ? kExitPass : kExitFail);
    if (invocation.json) {
        QJsonObject object = boardJson(invocation, run, status);
        object.insert(QStringLiteral("output"), invocation.output);
        if (!failure.isEmpty())
            object.insert(QStringLiteral("write_error"), failure);
        if (!shortfalls.isEmpty())
            object.insert(QStringLiteral("shortfalls"), QJsonArray::fromStringList(shortfalls));
        events.addTo(object);
        printReport(console, invocation, status, object,
                    figuresJson(captured, {"bytes", "elapsed", "average_rate"}), toStdout);
    } else if (run.failure().isEmpty() || written > 0) {
        // After a failure the file holds what was kept, which is not what was asked for.
        const QString line = captureLine(status == kExitPass, written, shownPath, seconds, rate);
        if (toStdout)
            console.err(line);
        else
            console.out(line);
    }
    if (!failure.isEmpty())
        console.err(QStringLiteral("kdr740-fifo: ") + failure);
    for (const QString &shortfall : shortfalls)
        console.err(QStringLiteral("kdr740-fifo: ") + shortfall);
    reportBoardTrouble(console, run);
    events.tell(console);
    return status;
}

} // namespace kdr740::cli
