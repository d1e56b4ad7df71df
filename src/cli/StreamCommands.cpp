// send --pattern and loopback: a pattern streamed to the board from a writer thread while
// the worker receives, judged when the run ends.
#include "Commands.h"

#include "BoardRun.h"
#include "CheckEventsOutput.h"
#include "Console.h"
#include "EchoCheck.h"
#include "EchoDiagnosis.h"
#include "ExitStatus.h"
#include "IntervalReport.h"
#include "Judge.h"
#include "PatternSource.h"
#include "PatternTransmitter.h"
#include "ProgressLine.h"
#include "Report.h"
#include "RoundTrip.h"
#include "StopSignals.h"
#include "StreamStart.h"

#include <QTimer>

#include <atomic>

namespace kdr740::cli {

namespace {

// A loopback writes less at once: a write's last byte goes only after all before it, and
// that wait would count in its round trip.
constexpr std::size_t kLoopbackBlockBytes = 64 * 1024;
// Once the stream has ended, what is still on its way back gets this long without a byte
// arriving, and this long in all, whatever the stall limit: a lost byte never holds the run.
constexpr std::chrono::milliseconds kEchoQuiet{1000};
constexpr std::chrono::milliseconds kEchoWaitAtMost{10000};
// Once all came back, bytes beyond it still have this long to show up.
constexpr std::chrono::milliseconds kAfterTheEcho{100};

// The run's transmitter: writes through the run's session, taking turns with any other
// write, and is stopped before the chip closes, however the run ends. Its end (the bytes
// asked for went, a write failed, the board stalled) ends the run's wait.
class Stream {
public:
    Stream(run::BoardRun &run, const Invocation &invocation, std::uint64_t start,
           std::size_t blockBytes = PatternTransmitter::Settings{}.blockBytes)
        : transmitter_([&run](const std::uint8_t *bytes, std::uint32_t count,
                              std::uint32_t &written, const std::atomic<bool> &stop) {
              return run.session().writeTurn(bytes, count, written, stop);
          }) {
        settings_.pattern = invocation.pattern;
        settings_.variant = invocation.variant;
        settings_.rate = invocation.rate;
        settings_.blockBytes = blockBytes;
        settings_.start = start;
        if (const auto limit = stallLimit(invocation))
            settings_.stallLimit = *limit;
        QObject::connect(&run.session(), &Session::closing, &context_,
                         [this] { transmitter_.stop(); });
        transmitter_.onEnded = [&run](PatternTransmitter::End) { run.doneSoon(false); };
    }

    PatternTransmitter &transmitter() { return transmitter_; }

    void start(std::optional<std::uint64_t> bytes) {
        settings_.bytes = bytes;
        transmitter_.start(settings_);
    }
    // Stops and gives the figures as they stand at the end.
    check::SendFigures finish() {
        transmitter_.stop();
        return transmitter_.figures();
    }
    bool stalled() const { return transmitter_.end() == PatternTransmitter::End::Stalled; }
    bool failed() const { return transmitter_.end() == PatternTransmitter::End::Failed; }

private:
    QObject context_;
    PatternTransmitter transmitter_;
    PatternTransmitter::Settings settings_;
};

// What is left of a run's time, counted from its start; none for a run of so many bytes.
class TimeLeft {
public:
    explicit TimeLeft(std::optional<std::chrono::milliseconds> time) {
        if (time)
            until_ = std::chrono::steady_clock::now() + *time;
    }
    std::optional<std::chrono::milliseconds> operator()() const {
        if (!until_)
            return std::nullopt;
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::ceil<std::chrono::milliseconds>(
                            *until_ - std::chrono::steady_clock::now()));
    }

private:
    std::optional<std::chrono::steady_clock::time_point> until_;
};

QString variantText(const Invocation &invocation) {
    return QString::fromStdString(check::describe(invocation.pattern, invocation.variant));
}

QString writeFailedText(std::uint64_t bytes) {
    return QStringLiteral("FT_Write failed after %1 bytes").arg(bytes);
}

void addTexts(QStringList &into, const check::Judgement &judgement) {
    for (const std::string &text : judgement.texts())
        into << QString::fromStdString(text);
}

// What both commands' objects hold: the board's fields, the pattern as asked and as sent, and
// the pace asked for.
QJsonObject streamJson(const Invocation &invocation, const run::BoardRun &run, int status) {
    QJsonObject object = boardJson(invocation, run, status);
    object.insert(QStringLiteral("pattern"),
                  QString::fromLatin1(check::patternName(invocation.pattern)));
    object.insert(QStringLiteral("variant"), variantText(invocation));
    if (invocation.rate)
        object.insert(QStringLiteral("rate_limit"), *invocation.rate);
    return object;
}

} // namespace

int sendPatternCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals) {
    run::BoardRun run(stopSignals);
    Stream stream(run, invocation, 0);
    std::optional<check::SendFigures> figures;
    if (run.open(invocation.serial, invocation.syncFifo)) {
        stream.start(invocation.limit.bytes);
        ProgressLine progress(
            console, [&stream] { return sendProgressText(stream.transmitter().figures()); });
        IntervalReport interval(console, invocation, [&stream] {
            return sendFiguresJson(stream.transmitter().figures());
        });
        // A timed run ends at its time; one of so many bytes when they went.
        const TimeLeft left(invocation.limit.time());
        while (run.run(left()) == run::RunEnd::Done && stream.transmitter().running())
            ;
        figures = stream.finish();
    }
    run.close();

    QStringList shortfalls;
    QString error;
    int result = kExitPass;
    if (figures && !run.stopped()) {
        if (stream.failed()) {
            error = writeFailedText(figures->bytes);
            result = kExitBoard;
        }
        check::Sending sending;
        sending.asked = invocation.limit.bytes;
        sending.stalled = stream.stalled();
        sending.stall_limit = stallLimit(invocation);
        sending.stopped_early = stream.failed() || !run.failure().isEmpty();
        addTexts(shortfalls, check::judgeSending(*figures, sending, checkLimits(invocation)));
        if (result == kExitPass && !shortfalls.isEmpty())
            result = kExitFail;
    }
    const int status = boardExitStatus(run, result);
    const QString verdict = verdictName(status, run);
    if (invocation.json) {
        QJsonObject object = streamJson(invocation, run, status);
        if (!error.isEmpty() && !object.contains(QStringLiteral("error")))
            object.insert(QStringLiteral("error"), error);
        object.insert(QStringLiteral("limits"), limitsJson(checkLimits(invocation)));
        object.insert(QStringLiteral("verdict"), verdict);
        object.insert(QStringLiteral("shortfalls"), QJsonArray::fromStringList(shortfalls));
        printReport(console, invocation, status, object,
                    figures ? std::optional(sendFiguresJson(*figures)) : std::nullopt);
    } else if (figures) {
        console.out(QStringLiteral("pattern: ") + variantText(invocation));
        for (const QString &line : sendFigureLines(*figures))
            console.out(line);
        console.out(verdictLine(verdict, shortfalls));
    }
    if (!error.isEmpty() && run.failure().isEmpty())
        console.err(QStringLiteral("kdr740-fifo: ") + error);
    reportBoardTrouble(console, run);
    return status;
}

int loopbackCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals) {
    const std::uint64_t start = run::freshStart(invocation.pattern);
    check::RoundTrip roundTrip;
    auto echo =
        std::make_shared<run::EchoCheck>(invocation.pattern, invocation.variant, start,
                                         check::SharedLinkChecker::steadyClock(), roundTrip);
    check::SharedLinkChecker &checker = echo->checker();
    // Told before the board is opened, as a capture's file is.
    CheckEventsOutput events(invocation, checker);
    if (!events.open(console))
        return kExitFail;
    run::BoardRun run(stopSignals);
    std::atomic<bool> allBack{false};
    echo->onAllBack = [&run, &allBack] {
        allBack.store(true, std::memory_order_release);
        run.doneSoon(false);
    };
    run.addTap(echo);
    Stream stream(run, invocation, start, kLoopbackBlockBytes);
    stream.transmitter().onWrite = [&roundTrip, &echo](std::uint64_t offset, std::uint32_t count,
                                                       PatternTransmitter::Time at) {
        echo->handedOut(offset + count);
        roundTrip.wrote(offset, count, at);
    };
    if (invocation.limit.bytes)
        echo->sentInAll(*invocation.limit.bytes);

    const check::Limits limits = checkLimits(invocation);
    std::optional<check::Figures> figures;
    std::optional<check::SendFigures> sent;
    run::RunEnd end = run::RunEnd::Done;
    if (run.open(invocation.serial, invocation.syncFifo)) {
        stream.start(invocation.limit.bytes);
        ProgressLine progress(console, [&checker, &stream] {
            return progressText(checker.figures()) + QStringLiteral("  (") +
                   sendProgressText(stream.transmitter().figures()) + u')';
        });
        IntervalReport interval(console, invocation,
                                [&checker] { return figuresJson(checker.figures()); });
        events.start();
        const auto back = [&allBack] { return allBack.load(std::memory_order_acquire); };
        // Until all is back, the stream has ended, or the time is up.
        const TimeLeft left(invocation.limit.time());
        do
            end = run.run(left(), stallLimit(invocation));
        while (end == run::RunEnd::Done && !back() && stream.transmitter().running());
        sent = stream.finish();
        echo->sentInAll(sent->bytes);
        // What is still on its way back may come, within a bound of its own.
        const bool goesOn = end == run::RunEnd::Done || end == run::RunEnd::TimeUp;
        if (goesOn && !back() && !stream.stalled() && !stream.failed()) {
            const TimeLeft echoLeft(kEchoWaitAtMost);
            while (!back() && echoLeft()->count() > 0 &&
                   run.run(echoLeft(), kEchoQuiet) == run::RunEnd::Done)
                ;
        }
        if (back())
            run.linger(kAfterTheEcho);
        checker.finish();
        figures = checker.figures();
    }
    run.close();
    events.finish(run, stopSignals);
    const QString eventsError = events.error();

    QStringList shortfalls;
    QString error;
    int result = kExitPass;
    if (figures && sent && !run.stopped()) {
        addTexts(shortfalls, check::judge(*figures, limits));
        if (stream.failed()) {
            error = writeFailedText(sent->bytes);
            result = kExitBoard;
        }
        check::Sending sending;
        sending.asked = invocation.limit.bytes;
        sending.stall_limit = stallLimit(invocation);
        // Reception may see the silence first: a write that waited as long stalled as well.
        sending.stalled = stream.stalled() || (end == run::RunEnd::Stalled && sending.stall_limit &&
                                               sent->longest_write >= *sending.stall_limit);
        sending.stopped_early =
            stream.failed() || end == run::RunEnd::BoardFailed || !run.failure().isEmpty();
        check::Limits sendLimits; // the rate limit is the echo's
        addTexts(shortfalls, check::judgeSending(*sent, sending, sendLimits));
        check::Echo back;
        back.sent = sent->bytes;
        back.back = echo->echoed();
        back.extra = echo->extra();
        if (!check::judge(*figures, check::Limits{}).pass()) {
            std::vector<std::uint8_t> head = echo->head();
            const std::vector<std::uint8_t> expected =
                check::PatternSource(invocation.pattern, invocation.variant, start)
                    .take(head.size());
            back.looks_like = run::echoLooksLike(expected, head, invocation.pattern);
        }
        addTexts(shortfalls, check::judgeEcho(back));
        if (result == kExitPass && (!shortfalls.isEmpty() || !eventsError.isEmpty()))
            result = kExitFail;
    }
    const int status = boardExitStatus(run, result);
    const QString verdict = verdictName(status, run);
    const check::RoundTrip::Summary trip = roundTrip.summary();
    if (invocation.json) {
        QJsonObject object = streamJson(invocation, run, status);
        object.insert(QStringLiteral("start"), static_cast<qint64>(start));
        if (sent)
            object.insert(QStringLiteral("sent"), sendFiguresJson(*sent));
        if (figures) {
            object.insert(QStringLiteral("round_trip"), roundTripJson(trip));
            object.insert(QStringLiteral("extra_bytes"), static_cast<qint64>(echo->extra()));
        }
        if (!error.isEmpty() && !object.contains(QStringLiteral("error")))
            object.insert(QStringLiteral("error"), error);
        object.insert(QStringLiteral("limits"), limitsJson(limits));
        object.insert(QStringLiteral("verdict"), verdict);
        object.insert(QStringLiteral("shortfalls"), QJsonArray::fromStringList(shortfalls));
        events.addTo(object);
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
        console.out(verdictLine(verdict, shortfalls));
    }
    if (!error.isEmpty() && run.failure().isEmpty())
        console.err(QStringLiteral("kdr740-fifo: ") + error);
    reportBoardTrouble(console, run);
    events.tell(console);
    return status;
}

} // namespace kdr740::cli
