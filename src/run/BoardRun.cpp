#include "BoardRun.h"

#include "OpenCancel.h"
#include "StopSource.h"

#include <QEventLoop>
#include <QTimer>

namespace kdr740::run {

namespace {

std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Notes when reception started and when data last came, for the stall limit and the rate.
template <typename Arrivals> class ArrivalTap : public ReceiveTap {
public:
    explicit ArrivalTap(std::shared_ptr<Arrivals> arrivals) : arrivals_(std::move(arrivals)) {}
    void take(const std::uint8_t *, std::size_t) override {
        arrivals_->last.store(steadyNow(), std::memory_order_release);
    }
    void start(std::chrono::nanoseconds sinceDrain) override {
        const std::int64_t at = steadyNow() - sinceDrain.count();
        arrivals_->start.store(at, std::memory_order_release);
        arrivals_->last.store(at, std::memory_order_release);
    }

private:
    std::shared_ptr<Arrivals> arrivals_;
};

// How often a run looks whether the stall limit has been reached.
constexpr std::chrono::milliseconds kStallLook{20};

} // namespace

BoardRun::BoardRun(StopSource *stopSource, QObject *parent)
    : QObject(parent), arrivals_(std::make_shared<Arrivals>()), wake_([this] {
          if (doneAsked_.exchange(false, std::memory_order_acq_rel)) {
              if (holdAsked_.exchange(false, std::memory_order_acq_rel))
                  done();
              else
                  finish(RunEnd::Done);
          }
      }),
      session_(*this, taps_) {
    arrivals_->last.store(steadyNow());
    taps_.add(std::make_shared<ArrivalTap<Arrivals>>(arrivals_));
    connect(&session_, &Session::happened, this, &BoardRun::take);
    if (stopSource) {
        connect(stopSource, &StopSource::stopRequested, this, &BoardRun::stopRequested);
        stopSource_ = stopSource;
        takeStop();
    }
}

BoardRun::~BoardRun() {
    // The worker hands its passes to this object: it must end while everything is here.
    close();
}

void BoardRun::addTap(std::shared_ptr<ReceiveTap> tap) {
    taps_.add(std::move(tap));
}

void BoardRun::take(const SessionEvent &event) {
    using Kind = SessionEvent::Kind;
    switch (event.kind) {
    case Kind::Step: {
        steps_.push_back(stepOf(event));
        const QString &line = steps_.back().line;
        if (!event.ok && closing_)
            warnings_ << line;
        else if (!event.ok && failure_.isEmpty()) {
            failure_ = line;
            failureReason_ = event.reason;
        }
        break;
    }
    case Kind::EepromNote:
        notes_ << event.text;
        break;
    case Kind::ReceptionStarted:
        started_ = true;
        emit started();
        break;
    case Kind::ReceptionFailed:
        // A status or a read that failed, or the worker ending by itself. Once the run has
        // what it asked for the board may go: that is no failure of the run.
        if (closing_ || holding_ || doneAsked_.load(std::memory_order_acquire)) {
            if (!warnings_.contains(event.text))
                warnings_ << event.text;
            break;
        }
        if (failure_.isEmpty())
            failure_ = event.text;
        finish(RunEnd::BoardFailed);
        break;
    case Kind::Sent:
        if (!event.ok && failure_.isEmpty()) {
            // A failed write, and how much of it went out.
            const QStringList lines = informationLines(event);
            failure_ = lines.value(0);
            if (lines.size() > 1)
                failure_ += QStringLiteral(" (") + lines.value(1) + u')';
        }
        break;
    case Kind::SendRefused:
        if (failure_.isEmpty())
            failure_ = informationLines(event).value(0);
        break;
    case Kind::Listing:
    case Kind::ReceptionHeld:
    case Kind::ReceptionResumed:
    case Kind::ReceptionEnded:
        break;
    }
}

void BoardRun::showLine(const QString &) {
    // The session's events say what the lines for a view say.
}

void BoardRun::showBlock(const std::uint8_t *bytes, std::uint32_t count) {
    if (onReceived)
        onReceived(bytes, count);
}

void BoardRun::finish(RunEnd end) {
    if (!end_)
        end_ = end;
    if (loop_)
        loop_->quit();
}

void BoardRun::done() {
    holding_ = true;
    finish(RunEnd::Done);
}

void BoardRun::doneSoon(bool hold) {
    if (hold)
        holdAsked_.store(true, std::memory_order_release);
    doneAsked_.store(true, std::memory_order_release);
    wake_.wake();
}

void BoardRun::linger(std::chrono::milliseconds duration) {
    if (stopped() || duration.count() <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
}

void BoardRun::stopRequested(int signalNumber) {
    if (stopSignal_ == 0)
        stopSignal_ = signalNumber;
    finish(RunEnd::Stopped);
}

bool BoardRun::takeStop() {
    if (stopSource_ && stopSignal_ == 0)
        stopSignal_ = stopSource_->received();
    return stopped();
}

bool BoardRun::open(const QString &serial, bool syncFifo) {
    if (stopped())
        return false;
    int opened = 0;
    {
        // A stop gives up an open that waits (a board emulator that does not answer its
        // connect): the open holds this thread, so the event loop cannot tell the signal.
        const device::OpenCancel cancel(stopSource_ ? stopSource_->descriptor() : -1);
        opened = session_.FifoOpen(serial, syncFifo);
    }
    if (opened != 0) {
        takeStop();
        return false;
    }
    if (stopped())
        return false;
    if (!started_) {
        // Finished by the start line, a failure or a stop; the start-up drain is bounded.
        connect(this, &BoardRun::started, this, [this] { finish(RunEnd::Done); });
        run(std::nullopt);
        disconnect(this, &BoardRun::started, this, nullptr);
        runEndedAt_ = 0;
    }
    return started_ && failure_.isEmpty() && !stopped();
}

RunEnd BoardRun::run(std::optional<std::chrono::milliseconds> duration,
                     std::optional<std::chrono::milliseconds> stallLimit) {
    end_.reset();
    if (stopped())
        return RunEnd::Stopped;
    if (!failure_.isEmpty())
        return RunEnd::BoardFailed;
    if (holding_)
        return RunEnd::Done;
    QEventLoop loop;
    QTimer timeUp;
    if (duration) {
        timeUp.setSingleShot(true);
        timeUp.setTimerType(Qt::PreciseTimer);
        connect(&timeUp, &QTimer::timeout, this, [this] { finish(RunEnd::TimeUp); });
        timeUp.start(*duration);
    }
    QTimer stallLook;
    if (stallLimit) {
        const std::int64_t limit = std::chrono::nanoseconds(*stallLimit).count();
        connect(&stallLook, &QTimer::timeout, this, [this, limit] {
            if (steadyNow() - arrivals_->last.load(std::memory_order_acquire) >= limit)
                finish(RunEnd::Stalled);
        });
        stallLook.start(std::min(kStallLook, *stallLimit));
    }
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    runEndedAt_ = steadyNow();
    return end_.value_or(RunEnd::Done);
}

bool BoardRun::send(const QByteArray &bytes, const QString &shown, bool addCr, bool addLf) {
    return session_.sendBytes(bytes, shown, addCr, addLf);
}

void BoardRun::close() {
    // Also lets go of a chip that a failed step left open; nothing once the chip is closed.
    if (session_.receiving() || session_.handle()) {
        closing_ = true;
        session_.shutdown();
        closing_ = false;
    }
}

std::chrono::nanoseconds BoardRun::elapsed() const {
    if (!started_)
        return std::chrono::nanoseconds{0};
    const std::int64_t start = arrivals_->start.load(std::memory_order_acquire);
    std::int64_t end = runEndedAt_ != 0 ? runEndedAt_ : steadyNow();
    if (holding_ && runEndedAt_ != 0)
        end = arrivals_->last.load(std::memory_order_acquire);
    return std::chrono::nanoseconds(std::max<std::int64_t>(0, end - start));
}

} // namespace kdr740::run
