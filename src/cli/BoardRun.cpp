#include "BoardRun.h"

#include "Ftrecv1.h"
#include "StopSignals.h"

#include <QEventLoop>
#include <QTimer>

namespace kdr740::cli {

BoardRun::BoardRun(StopSignals *stopSignals, QObject *parent)
    : QObject(parent), wake_([this] {
          if (doneAsked_.exchange(false, std::memory_order_acq_rel))
              done();
      }),
      session_(*this, taps_) {
    connect(&session_, &Session::infoLine, this, &BoardRun::logLine);
    if (stopSignals) {
        connect(stopSignals, &StopSignals::stopRequested, this, &BoardRun::stopRequested);
        stopSignal_ = StopSignals::received();
    }
}

BoardRun::~BoardRun() {
    // The worker hands its passes to this object: it must end while everything is here.
    close();
}

void BoardRun::addTap(std::shared_ptr<ReceiveTap> tap) {
    taps_.add(std::move(tap));
}

void BoardRun::logLine(const QString &line) {
    // The device listing FIFO OPEN logs first is the window's business, not a command's.
    if (Session::isListingLine(line))
        return;
    const bool ok = line.endsWith(u" : OK");
    if (ok || line.endsWith(u" : NG")) {
        steps_.push_back(Step{line.chopped(5), ok});
        if (!ok && failure_.isEmpty())
            failure_ = line;
    } else if (line.startsWith(u"EEPROM:")) {
        notes_ << line;
    } else if (!line.startsWith(u"SEND:") && failure_.isEmpty()) {
        // A failed write and how much of it went out.
        failure_ = line;
    } else if (line.startsWith(u"FT_Write:")) {
        failure_ += QStringLiteral(" (") + line + u')';
    }
}

void BoardRun::showLine(const QString &line) {
    if (line == ft_recv::kStartLine) {
        started_ = true;
        sinceStart_.start();
        emit started();
        return;
    }
    if (line == Session::kReceptionPausedLine)
        return;
    // Anything else the worker says is an error of the board (a status or a read that
    // failed, the worker ending by itself).
    if (failure_.isEmpty())
        failure_ = line;
    finish(RunEnd::BoardFailed);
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

void BoardRun::doneSoon() {
    doneAsked_.store(true, std::memory_order_release);
    wake_.wake();
}

void BoardRun::stopRequested(int signalNumber) {
    if (stopSignal_ == 0)
        stopSignal_ = signalNumber;
    finish(RunEnd::Stopped);
}

bool BoardRun::open(const QString &serial, bool syncFifo) {
    if (stopped())
        return false;
    if (session_.FifoOpen(serial, syncFifo) != 0)
        return false;
    if (stopped())
        return false;
    if (!started_) {
        // Finished by the start line, a failure or a stop; the start-up drain is bounded.
        connect(this, &BoardRun::started, this, [this] { finish(RunEnd::Done); });
        run(std::nullopt);
        disconnect(this, &BoardRun::started, this, nullptr);
    }
    return started_ && failure_.isEmpty() && !stopped();
}

RunEnd BoardRun::run(std::optional<std::chrono::milliseconds> duration) {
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
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    return end_.value_or(RunEnd::Done);
}

bool BoardRun::send(const QByteArray &bytes, const QString &shown, bool addCr, bool addLf) {
    return session_.sendBytes(bytes, shown, addCr, addLf);
}

void BoardRun::close() {
    // Also lets go of a chip that a failed step left open; nothing once the chip is closed.
    if (session_.receiving() || session_.handle())
        session_.shutdown();
}

std::chrono::nanoseconds BoardRun::elapsed() const {
    return std::chrono::nanoseconds(started_ ? sinceStart_.nsecsElapsed() : 0);
}

} // namespace kdr740::cli
