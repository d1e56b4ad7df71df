// One device session: the open sequence, the receive worker and its hand-over, the stop,
// the back-pressure of a full sink, and sending text. Knows no widget; the window and the
// command line drive it alike, and each renders the typed events it reports.
#pragma once

#include "ReceiveTaps.h"
#include "ReceivedDataSink.h"
#include "SessionEvent.h"
#include "SessionState.h"
#include "d2xx.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class ft_recv;
class HandOverChannel;
struct RecvHandOver;

namespace kdr740 {

class Session : public QObject {
    Q_OBJECT
public:
    // `taps` see every received byte before the sink does; both outlive the session.
    Session(ReceivedDataSink &sink, ReceiveTaps &taps, QObject *parent = nullptr);
    ~Session() override;

    static const QString kReceptionPausedLine;
    // The view is full while receive taps take the bytes: it stops showing, nothing waits.
    static const QString kViewFullLine;

    SessionState state() const { return state_; }
    // True while a worker runs (receiving, paused).
    bool receiving() const { return worker_ != nullptr; }
    FT_HANDLE handle() const { return ftHandle_; }
    ft_recv *worker() const { return worker_; }

    // Opens the chip by serial number and starts the worker; 0 on success, -1 after a failed
    // step (the chip then stays held until the next open or shutdown).
    int FifoOpen(const QString &serial, bool syncFifo);
    // Stops the worker, then resets the mode and closes the chip. Does nothing while a stop
    // is under way.
    void close();
    // The end of the program: stops the worker, closes the chip and every chip held.
    void shutdown();
    // The owner's Exit: true when it may go on now (the owner then ends, shutdown() included).
    // During a stop it waits for it: false, and exitDue() follows once the stop is over.
    bool exitNowOrAfterStop();

    // The last open as asked for: the chip's serial and the mode (sync until an open says
    // otherwise), and the steps of the open and of the close that followed, as reported.
    const QString &serial() const { return serial_; }
    bool syncFifo() const { return syncFifo_; }
    const std::vector<Step> &steps() const { return steps_; }

    // Stops the worker only, leaving the chip open (the owner is going away).
    void RecvThreadStop();

    // The sink has room again: a held pass is offered once more.
    void resume();

    // Sends `text` in Shift-JIS with an optional CR and LF and logs the outcome; true when
    // all of it went out.
    bool FifoSendText(const QString &text, bool addCr, bool addLf);
    // Sends `bytes` as they are, with an optional CR and LF; the log shows them as `shown`.
    bool sendBytes(const QByteArray &bytes, const QString &shown, bool addCr, bool addLf);
    // A write from another thread (a pattern transmitter), logging nothing. Writes take
    // turns: a FIFO SND waits for the one under way. True when the chip took it all or part;
    // `written` gets how many went. Cut short soon after `stop` turns true. Its user stops
    // writing on closing().
    bool writeTurn(const std::uint8_t *bytes, std::uint32_t count, std::uint32_t &written,
                   const std::atomic<bool> &stop);

signals:
    void happened(const kdr740::SessionEvent &event);
    void stateChanged(kdr740::SessionState state);
    // An Exit put off by a stop may go on now: the close that stopped is over.
    void exitDue();
    // The chip is about to close, or the session is going away: whoever writes through
    // writeTurn() stops now, before this returns.
    void closing();

private:
    int FifoClose();
    void FifoShutdown();
    void releaseNotClosed();
    // `written`, if given, gets how many bytes went out, also of a failed write.
    int FifoWrite(const std::uint8_t *buffer, std::uint32_t count,
                  std::uint32_t *written = nullptr);
    void RecvThreadStart();
    bool carryOut(RecvHandOver &change);

    void listDevices();
    void logStep(StepId id, const char *name, bool ok, const QString &reason = QString());
    void report(SessionEvent event) { emit happened(event); }
    void setState(SessionState state);

    ReceivedDataSink &sink_;
    ReceiveTaps &taps_;
    QString serial_;
    bool syncFifo_ = true;
    std::vector<Step> steps_;
    SessionState state_ = SessionState::Closed;
    bool exitQueued_ = false;
    // The view is full and shows no more until resume(); the taps still get every byte.
    bool viewStopped_ = false;
    FT_HANDLE ftHandle_ = nullptr;
    std::mutex writeMutex_; // one write at a time, whichever thread it comes from
    // Chips whose close failed, tried again at each open and at shutdown.
    std::vector<FT_HANDLE> notClosed_;
    ft_recv *worker_ = nullptr;
    HandOverChannel *channel_ = nullptr;
};

} // namespace kdr740
