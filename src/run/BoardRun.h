// One board session for a command: opens the chip exactly as the window's FIFO OPEN does,
// receives as the window does (taps see every byte), and ends on a limit, a stop signal or
// a failure of the board; then stops reception, resets the mode and closes the chip.
#pragma once

#include "EventLoopWake.h"
#include "ReceiveTaps.h"
#include "ReceivedDataSink.h"
#include "Session.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QEventLoop;

namespace kdr740::run {

class StopSource;

enum class RunEnd {
    Done,        // the command said it had what it wanted (a limit, an expected reply)
    TimeUp,      // the time given ran out
    Stalled,     // no data came for the stall limit
    Stopped,     // a stop signal
    BoardFailed, // the open failed, or reception reported an error
};

class BoardRun : public QObject, private ReceivedDataSink {
    Q_OBJECT
public:
    // `stopSource` may be null (no stop from outside).
    explicit BoardRun(StopSource *stopSource, QObject *parent = nullptr);
    ~BoardRun() override;

    // Before open(): every received byte goes to `tap` on the worker's thread first.
    void addTap(std::shared_ptr<ReceiveTap> tap);
    // On this thread after each pass the taps saw; `done()` may be called from it. Set before
    // open(): without it the bytes go to the taps alone and the worker never waits for this
    // thread, which a check at full speed needs.
    std::function<void(const std::uint8_t *bytes, std::uint32_t count)> onReceived;

    // Opens and waits until reception has started (the start-up drain is over). False when a
    // step failed (failure() names it), reception failed at once, or a stop signal came.
    bool open(const QString &serial, bool syncFifo);
    // Receives until done(), `duration` (counted from now) ran out, no byte came for
    // `stallLimit` (counted from the start of reception), a stop signal or a failure.
    RunEnd run(std::optional<std::chrono::milliseconds> duration,
               std::optional<std::chrono::milliseconds> stallLimit = std::nullopt);
    // How the last run() ended.
    std::optional<RunEnd> end() const { return end_; }
    // Ends run() with RunEnd::Done; reception is held from now on.
    void done();
    // done() from any thread (a tap that has what it wanted, a writer that failed); it
    // happens on this thread once its event loop runs. Without `hold`, only ends the run()
    // under way: reception goes on, and a later run() waits again.
    void doneSoon(bool hold = true);
    // Lets the taps take whatever still comes for `duration` (a stop signal ends it sooner).
    void linger(std::chrono::milliseconds duration);
    // Ends run() with RunEnd::Stalled: the board took no data for the stall limit.
    void stalled() { finish(RunEnd::Stalled); }
    // For a writer of its own (a pattern transmitter): writes through writeTurn(), and
    // stops on closing().
    Session &session() { return session_; }
    // Sends as the window's FIFO SND does; false with failure() set when the write failed.
    bool send(const QByteArray &bytes, const QString &shown, bool addCr, bool addLf);
    // Stops reception, resets the mode and closes the chip (each logged as a step).
    void close();

    const std::vector<Step> &steps() const { return steps_; }
    // What the open said beyond its steps (the EEPROM line).
    const QStringList &notes() const { return notes_; }
    // The failed step's log line, or what reception reported; empty when nothing failed.
    const QString &failure() const { return failure_; }
    // Why the failed step failed, where the device layer could tell; else empty.
    const QString &failureReason() const { return failureReason_; }
    // What failed once the run had what it asked for (a board that hung up after the last
    // byte, a close that failed): told, but not a failure of the run.
    const QStringList &warnings() const { return warnings_; }
    bool stopped() const { return stopSignal_ != 0; }
    // Takes in a stop signal that came while this thread was busy outside its event loop (a
    // wait of its own); true when the run is stopped.
    bool takeStop();
    int stopSignal() const { return stopSignal_; }
    // Time since reception started, counted from the start-up drain's last purge (what came
    // first was sent since then), to now or to the end of the last run(): its last byte
    // when it ended with what it wanted.
    std::chrono::nanoseconds elapsed() const;

signals:
    // Once reception has started.
    void started();

private:
    void showLine(const QString &line) override;
    void showBlock(const std::uint8_t *bytes, std::uint32_t count) override;
    bool full() const override { return holding_; }
    bool showsBlocks() const override { return static_cast<bool>(onReceived); }

    void take(const SessionEvent &event);
    void finish(RunEnd end);
    void stopRequested(int signalNumber);

    // doneSoon()'s request, taken on this thread when the wake-up comes.
    std::atomic<bool> doneAsked_{false};
    std::atomic<bool> holdAsked_{false};
    // Set on the worker's thread, in ns of the steady clock: when reception started (see
    // elapsed()) and when the last byte came.
    struct Arrivals {
        std::atomic<std::int64_t> start{0};
        std::atomic<std::int64_t> last{0};
    };
    std::shared_ptr<Arrivals> arrivals_;
    std::int64_t runEndedAt_ = 0;
    EventLoopWake wake_;
    ReceiveTaps taps_;
    Session session_;
    std::vector<Step> steps_;
    QStringList notes_;
    QString failure_;
    QString failureReason_;
    QStringList warnings_;
    bool closing_ = false;
    StopSource *stopSource_ = nullptr;
    int stopSignal_ = 0;
    bool started_ = false;
    bool holding_ = false;
    std::optional<RunEnd> end_;
    QEventLoop *loop_ = nullptr;
};

} // namespace kdr740::run
