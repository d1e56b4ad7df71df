// The receive worker: drains stale input, then polls the device without pause and hands
// every received block to the UI thread.
#pragma once

#include "RecvHandOver.h"
#include "d2xx.h"

#include <QString>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

class HandOverChannel;
class ReceiveTaps;

class ft_recv : public QThread {
    Q_OBJECT
public:
    // Created without running; start() lets it go. `taps` see every block read, before the
    // view does. Without `handOverBlocks` only lines are handed over: the taps alone take
    // the bytes (a command line that shows none of them).
    ft_recv(FT_HANDLE ftHandle, HandOverChannel &channel, ReceiveTaps *taps = nullptr,
            bool handOverBlocks = true, QObject *parent = nullptr);

    // The first line the worker shows once stale input is drained (its spelling is the
    // operator's, kept as the form has always shown it).
    static inline const QString kStartLine = QStringLiteral("Start recive thred..");

    // The stop request: also cuts short a back-off wait, so a stop never waits for it.
    void requestStop();

protected:
    void run() override;

private:
    // Returns when the queue was last emptied.
    std::chrono::steady_clock::time_point FifoRxFlush();
    // False when the pass failed (status or read): the device may be gone.
    bool FifoRecv();
    void handOverLine(const QString &line);
    // Hands change_ over; a long wait for the view is told to the taps as the tool's hold.
    void deliver();
    // Hands change_ over, doing `meanwhile` while the UI carries it out.
    template <typename Meanwhile> void deliver(Meanwhile meanwhile);
    // Waits `duration` or until a stop is requested.
    void pause(std::chrono::milliseconds duration);

    const FT_HANDLE ftHandle_;
    HandOverChannel &channel_;
    ReceiveTaps *taps_;
    const bool handOverBlocks_;
    // The largest read of a pass when only the taps take the bytes.
    static constexpr std::uint32_t kTapBlockSize = 64 * 1024;
    std::vector<std::uint8_t> tapBuffer_;
    RecvHandOver change_;

    std::mutex stopMutex_;
    std::condition_variable stopRequested_;
};
