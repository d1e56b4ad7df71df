// The receive worker: drains stale input, then polls the device without pause and hands
// every received block to the UI thread.
#pragma once

#include "d2xx.h"

#include <QString>
#include <QThread>

#include <array>
#include <cstdint>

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

class ft_recv : public QThread {
    Q_OBJECT
public:
    // Created without running; start() lets it go. `ftHandle` is the window's field, which
    // does not change while the worker runs.
    ft_recv(const FT_HANDLE &ftHandle, HandOverChannel &channel, QObject *parent = nullptr);

protected:
    void run() override;

private:
    void FifoRxFlush();
    void FifoRecv();
    void handOverLine(const QString &line);

    const FT_HANDLE &ftHandle_;
    HandOverChannel &channel_;
    RecvHandOver change_;
};
