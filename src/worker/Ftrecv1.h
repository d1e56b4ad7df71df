// The receive worker: drains stale input, then polls the device without pause and hands
// every received block to the UI thread.
#pragma once

#include "d2xx.h"

#include <QString>
#include <QThread>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// One change of the received-data view, carried out on the UI thread.
struct RecvHandOver {
    enum class Kind { Line, Block };
    static constexpr std::uint32_t kBlockSize = 1024;

    Kind kind = Kind::Line;
    QString line;
    std::array<std::uint8_t, kBlockSize> bytes{};
    std::uint32_t count = 0;
};

class HandOverChannel;
class ReceiveTaps;

class ft_recv : public QThread {
    Q_OBJECT
public:
    // Created without running; start() lets it go. `ftHandle` is the window's field, which
    // does not change while the worker runs.
    // `taps` see every block read, before the view does.
    ft_recv(const FT_HANDLE &ftHandle, HandOverChannel &channel, ReceiveTaps *taps = nullptr,
            QObject *parent = nullptr);

    // The stop request: also cuts short a back-off wait, so a stop never waits for it.
    void requestStop();

protected:
    void run() override;

private:
    void FifoRxFlush();
    // False when the pass failed (status or read): the device may be gone.
    bool FifoRecv();
    void handOverLine(const QString &line);
    // Waits `duration` or until a stop is requested.
    void pause(std::chrono::milliseconds duration);

    const FT_HANDLE &ftHandle_;
    HandOverChannel &channel_;
    ReceiveTaps *taps_;
    RecvHandOver change_;

    std::mutex stopMutex_;
    std::condition_variable stopRequested_;
};
