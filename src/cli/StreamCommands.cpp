// send --pattern and loopback: a pattern streamed to the board from a writer thread while
// the worker receives, judged when the run ends.
#include "Commands.h"

#include "BoardRun.h"
#include "Console.h"
#include "ExitStatus.h"
#include "Judge.h"
#include "LinkCheckTap.h"
#include "PatternTransmitter.h"
#include "ProgressLine.h"
#include "Report.h"
#include "RoundTrip.h"
#include "SendReport.h"

#include <QTimer>

#include <atomic>
#include <limits>

namespace kdr740::cli {

namespace {

constexpr std::chrono::milliseconds kStallLook{20};
// A loopback writes less at once: a write's last byte goes only after all before it, and
// that wait would count in its round trip.
constexpr std::size_t kLoopbackBlockBytes = 64 * 1024;

check::RoundTrip::Time steadyNow() {
    return std::chrono::duration_cast<check::RoundTrip::Time>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// The run's transmitter: writes through the run's session, taking turns with any other
// write, and is stopped before the chip closes, however the run ends.
class Stream {
public:
    Stream(BoardRun &run, const Invocation &invocation,
           std::size_t blockBytes = PatternTransmitter::Settings{}.blockBytes)
        : run_(run), transmitter_([&run](const std::uint8_t *bytes, std::uint32_t count,
                                         std::uint32_t &written, const std::atomic<bool> &stop) {
              return run.session().writeTurn(bytes, count, written, stop);
          }) {
        settings_.pattern = invocation.pattern;
        settings_.variant = invocation.variant;
        settings_.rate = invocation.rate;
        settings_.blockBytes = blockBytes;
        stallLimit_ = stallLimit(invocation);
        QObject::connect(&run.session(), &Session::closing, &context_,
                         [this] { transmitter_.stop(); });
        // Ends the run as soon as the bytes asked for went or a write failed.
        transmitter_.onEnded = [&run](PatternTransmitter::End) { run.doneSoon(); };
    }

    PatternTransmitter &transmitter() { return transmitter_; }

    void start(std::optional<std::uint64_t> bytes) {
        settings_.bytes = bytes;
        transmitter_.start(settings_);
        if (!stallLimit_)
            return;
        // A board that takes no data holds a write: the run ends once one waited that long.
        QObject::connect(&stallLook_, &QTimer::timeout, &context_, [this] {
            if (transmitter_.figures().longest_write >= *stallLimit_) {
                writeStalled_ = true;
                run_.stalled();
            }
        });
        stallLook_.start(std::min(kStallLook, *stallLimit_));
    }
    // Stops and gives the figures as they stand at the end.
    check::SendFigures finish() {
        stallLook_.stop();
        transmitter_.stop();
        return transmitter_.figures();
    }
    bool writeStalled() const { return writeStalled_; }
    bool writeFailed() const { return transmitter_.end() == PatternTransmitter::End::Failed; }
    const std::optional<std::chrono::milliseconds> &limit() const { return stallLimit_; }

private:
    BoardRun &run_;
    QObject context_;
    QTimer stallLook_;
    PatternTransmitter transmitter_;
    PatternTransmitter::Settings settings_;
    std::optional<std::chrono::milliseconds> stallLimit_;
    bool writeStalled_ = false;
};

QString variantText(const Invocation &invocation) {
    return QString::fromStdString(check::describe(invocation.pattern, invocation.variant));
}

QString stallText(const Stream &stream, std::uint64_t bytes) {
    return QStringLiteral("the board took no data for %1 s (%2 bytes went)")
        .arg(std::chrono::duration<double>(*stream.limit()).count())
        .arg(bytes);
}

QString writeFailedText(std::uint64_t bytes) {
    return QStringLiteral("FT_Write failed after %1 bytes").arg(bytes);
}

// What both commands' objects hold: the board's fields, the pattern as asked and as sent, and
// the pace asked for.
QJsonObject streamJson(const Invocation &invocation, const BoardRun &run, int status) {
    QJsonObject object = boardJson(invocation, run, status);
    object.insert(QStringLiteral("pattern"),
                  QString::fromLatin1(check::patternName(invocation.pattern)));
    object.insert(QStringLiteral("variant"), variantText(invocation));
    if (invocation.rate)
        object.insert(QStringLiteral("rate_limit"), *invocation.rate);
    return object;
}

void printVerdict(Console &console, const QString &verdict, const QStringList &shortfalls) {
    console.out(QStringLiteral("verdict: ") + verdict +
                (shortfalls.isEmpty()
                     ? QString()
                     : QStringLiteral(" (") + shortfalls.join(QStringLiteral("; ")) + u')'));
}

// What comes back: to the checker up to the bytes that were sent, and to the round trip.
// Says once, on the worker's thread, when all that was sent is back.
class EchoTap : public ReceiveTap {
public:
    EchoTap(std::shared_ptr<LinkCheckTap> inner, check::RoundTrip &roundTrip,
            std::function<void()> onBack)
        : inner_(std::move(inner)), roundTrip_(roundTrip), onBack_(std::move(onBack)) {}

    void take(const std::uint8_t *bytes, std::size_t count) override {
        roundTrip_.received(count, steadyNow());
        const std::uint64_t taken = taken_.load(std::memory_order_relaxed);
        const std::uint64_t expected = expected_.load(std::memory_order_acquire);
        const auto passed = static_cast<std::size_t>(
            std::min<std::uint64_t>(count, expected - std::min(taken, expected)));
        if (passed > 0)
            inner_->take(bytes, passed);
        taken_.store(taken + passed, std::memory_order_release);
        if (passed > 0 && taken + passed >= expected)
            back();
    }
    void start(std::chrono::nanoseconds sinceDrain) override { inner_->start(sinceDrain); }

    // The bytes sent in all, once known: a run that has them back ends.
    void expect(std::uint64_t bytes) {
        expected_.store(bytes, std::memory_order_release);
        if (taken_.load(std::memory_order_acquire) >= bytes)
            back();
    }
    std::uint64_t taken() const { return taken_.load(std::memory_order_acquire); }

private:
    void back() {
        if (!told_.exchange(true))
            onBack_();
    }

    const std::shared_ptr<LinkCheckTap> inner_;
    check::RoundTrip &roundTrip_;
    const std::function<void()> onBack_;
    std::atomic<std::uint64_t> expected_{std::numeric_limits<std::uint64_t>::max()};
    std::atomic<std::uint64_t> taken_{0};
    std::atomic<bool> told_{false};
};

} // namespace

int sendPatternCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals) {
    BoardRun run(stopSignals);
    Stream stream(run, invocation);
    std::optional<check::SendFigures> figures;
    if (run.open(invocation.serial, invocation.syncFifo)) {
        stream.start(invocation.limit.bytes);
        ProgressLine progress(
            console, [&stream] { return sendProgressText(stream.transmitter().figures()); });
        run.run(invocation.limit.time());
        figures = stream.finish();
    }
    run.close();

    QStringList shortfalls;
    QString error;
    int result = kExitPass;
    if (figures && !run.stopped()) {
        // A stalled write fails in the end too; the stall is what went wrong.
        if (stream.writeStalled()) {
            shortfalls << stallText(stream, figures->bytes);
            result = kExitFail;
        } else if (stream.writeFailed()) {
            error = writeFailedText(figures->bytes);
            result = kExitBoard;
        }
    }
    const int status = boardExitStatus(run, result);
    const QString verdict = verdictName(status, run);
    if (invocation.json) {
        QJsonObject object = streamJson(invocation, run, status);
        if (!error.isEmpty() && !object.contains(QStringLiteral("error")))
            object.insert(QStringLiteral("error"), error);
        object.insert(QStringLiteral("verdict"), verdict);
        object.insert(QStringLiteral("shortfalls"), QJsonArray::fromStringList(shortfalls));
        printReport(console, invocation, status, object,
                    figures ? std::optional(sendFiguresJson(*figures)) : std::nullopt);
    } else if (figures) {
        console.out(QStringLiteral("pattern: ") + variantText(invocation));
        for (const QString &line : sendFigureLines(*figures))
            console.out(line);
        printVerdict(console, verdict, shortfalls);
    }
    if (!error.isEmpty() && run.failure().isEmpty())
        console.err(QStringLiteral("kdr740-fifo: ") + error);
    reportBoardTrouble(console, run);
    return status;
}

int loopbackCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals) {
    BoardRun run(stopSignals);
    auto checkTap = std::make_shared<LinkCheckTap>(check::SharedLinkChecker::steadyClock());
    check::SharedLinkChecker &checker = checkTap->checker();
    checker.setPattern(invocation.pattern);
    check::RoundTrip roundTrip;
    auto echo = std::make_shared<EchoTap>(checkTap, roundTrip, [&run, &checker] {
        checker.finish();
        run.doneSoon();
    });
    run.addTap(echo);
    Stream stream(run, invocation, kLoopbackBlockBytes);
    stream.transmitter().onWrite = [&roundTrip](std::uint64_t offset, std::uint32_t count,
                                                PatternTransmitter::Time at) {
        roundTrip.wrote(offset, count, at);
    };
    // The run ends when all that was sent is back, not when the last byte went.
    stream.transmitter().onEnded = [&run](PatternTransmitter::End end) {
        if (end == PatternTransmitter::End::Failed)
            run.doneSoon();
    };
    if (invocation.limit.bytes)
        echo->expect(*invocation.limit.bytes);

    const check::Limits limits = checkLimits(invocation);
    std::optional<check::Figures> figures;
    std::optional<check::SendFigures> sent;
    if (run.open(invocation.serial, invocation.syncFifo)) {
        stream.start(invocation.limit.bytes);
        ProgressLine progress(console, [&checker, &stream] {
            return progressText(checker.figures()) + QStringLiteral("  (") +
                   sendProgressText(stream.transmitter().figures()) + u')';
        });
        RunEnd end = run.run(invocation.limit.time(), stallLimit(invocation));
        if (end == RunEnd::TimeUp) {
            // What is still on its way back may come, within the stall limit.
            sent = stream.finish();
            echo->expect(sent->bytes);
            end = run.run(std::nullopt, stallLimit(invocation));
        }
        sent = stream.finish();
        checker.finish();
        figures = checker.figures();
    }
    run.close();

    QStringList shortfalls;
    QString error;
    int result = kExitPass;
    if (figures && sent && !run.stopped()) {
        for (const std::string &text : check::judge(*figures, limits).texts())
            shortfalls << QString::fromStdString(text);
        if (stream.writeStalled()) {
            shortfalls << stallText(stream, sent->bytes);
        } else if (stream.writeFailed()) {
            error = writeFailedText(sent->bytes);
            result = kExitBoard;
        }
        if (figures->bytes < sent->bytes)
            shortfalls << QStringLiteral("%1 of the %2 bytes sent did not come back")
                              .arg(sent->bytes - figures->bytes)
                              .arg(sent->bytes);
        if (result == kExitPass && !shortfalls.isEmpty())
            result = kExitFail;
    }
    const int status = boardExitStatus(run, result);
    const QString verdict = verdictName(status, run);
    const check::RoundTrip::Summary trip = roundTrip.summary();
    if (invocation.json) {
        QJsonObject object = streamJson(invocation, run, status);
        if (sent)
            object.insert(QStringLiteral("sent"), sendFiguresJson(*sent));
        if (figures)
            object.insert(QStringLiteral("round_trip"), roundTripJson(trip));
        if (!error.isEmpty() && !object.contains(QStringLiteral("error")))
            object.insert(QStringLiteral("error"), error);
        object.insert(QStringLiteral("limits"), limitsJson(limits));
        object.insert(QStringLiteral("verdict"), verdict);
        object.insert(QStringLiteral("shortfalls"), QJsonArray::fromStringList(shortfalls));
        printReport(console, invocation, status, object,
                    figures ? std::optional(figuresJson(*figures)) : std::nullopt);
    } else if (figures && sent) {
        console.out(QStringLiteral("pattern: ") + variantText(invocation));
        for (const QString &line : figureLines(*figures))
            console.out(line);
        for (const QString &line : sendFigureLines(*sent))
            console.out(QStringLiteral("sent_") + line);
        for (const QString &line : roundTripLines(trip))
            console.out(line);
        printVerdict(console, verdict, shortfalls);
    }
    if (!error.isEmpty() && run.failure().isEmpty())
        console.err(QStringLiteral("kdr740-fifo: ") + error);
    reportBoardTrouble(console, run);
    return status;
}

} // namespace kdr740::cli
