#include "Ftrecv1.h"

#include "HandOver.h"

#include <algorithm>

namespace {
constexpr std::uint32_t kDrainInSize = 0x8000;
constexpr unsigned long kDrainWaitMs = 50;
} // namespace

ft_recv::ft_recv(const FT_HANDLE &ftHandle, HandOverChannel &channel, QObject *parent)
    : QThread(parent), ftHandle_(ftHandle), channel_(channel) {}

void ft_recv::run() {
    try {
        FifoRxFlush();
        handOverLine(QStringLiteral("Start recive thred.."));
        while (!isInterruptionRequested())
            FifoRecv();
    } catch (...) {
        // Nothing may escape a thread; the session stays open without reception.
    }
    channel_.markEnded();
}

void ft_recv::FifoRxFlush() {
    const FT_HANDLE handle = ftHandle_;
    FT_SetUSBParameters(handle, kDrainInSize, 0);
    for (;;) {
        FT_Purge(handle, FT_PURGE_RX);
        QThread::msleep(kDrainWaitMs);
        std::uint32_t rx = 0, tx = 0, events = 0;
        if (FT_GetStatus(handle, &rx, &tx, &events) != FT_OK) {
            handOverLine(QStringLiteral("FT_GetStatus ERROR(1)"));
            return;
        }
        if (rx == 0 || isInterruptionRequested())
            return;
    }
}

void ft_recv::FifoRecv() {
    const FT_HANDLE handle = ftHandle_;
    std::uint32_t rx = 0, tx = 0, events = 0;
    if (FT_GetStatus(handle, &rx, &tx, &events) != FT_OK) {
        handOverLine(QStringLiteral("FT_GetStatus ERROR(2)"));
        return;
    }
    if (rx == 0)
        return;
    const std::uint32_t wanted = std::min(RecvHandOver::kBlockSize, rx);
    std::uint32_t got = 0;
    if (FT_Read(handle, change_.bytes.data(), wanted, &got) != FT_OK) {
        handOverLine(QStringLiteral("FT_Read ERROR"));
        return;
    }
    change_.kind = RecvHandOver::Kind::Block;
    // Never show more than the read delivered: the rest of the buffer is stale.
    change_.count = std::min(got, wanted);
    channel_.deliver(change_);
}

void ft_recv::handOverLine(const QString &line) {
    change_.kind = RecvHandOver::Kind::Line;
    change_.line = line;
    channel_.deliver(change_);
}
