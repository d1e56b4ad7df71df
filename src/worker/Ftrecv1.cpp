#include "Ftrecv1.h"

#include "HandOver.h"
#include "ReceiveTaps.h"

#include <algorithm>
#include <exception>

namespace {
constexpr std::uint32_t kDrainInSize = 0x8000;
constexpr unsigned long kDrainWaitMs = 50;
// A board that is already streaming never gives a quiet cycle: reception starts anyway.
constexpr int kDrainCycles = 10;
// A device that keeps failing (unplugged, peer gone) is polled ever more slowly, so its
// error lines do not bury what was received or spin a core.
constexpr std::chrono::milliseconds kFirstBackOff{4};
constexpr std::chrono::milliseconds kLongestBackOff{500};
// A hand-over that keeps the worker waiting this long is the tool holding reception, not the
// board pausing; shorter waits are the normal pace of the view.
constexpr std::chrono::milliseconds kNotableHold{20};

QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
} // namespace

ft_recv::ft_recv(FT_HANDLE ftHandle, HandOverChannel &channel, ReceiveTaps *taps,
                 bool handOverBlocks, QObject *parent)
    : QThread(parent), ftHandle_(ftHandle), channel_(channel), taps_(taps),
      handOverBlocks_(handOverBlocks), tapBuffer_(handOverBlocks ? 0 : kTapBlockSize) {}

void ft_recv::requestStop() {
    {
        std::lock_guard lock(stopMutex_);
        requestInterruption();
    }
    stopRequested_.notify_all();
}

void ft_recv::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(stopMutex_);
    stopRequested_.wait_for(lock, duration, [this] { return isInterruptionRequested(); });
}

void ft_recv::run() {
    try {
        const auto drainBegan = std::chrono::steady_clock::now();
        const auto drained = FifoRxFlush();
        if (taps_) {
            const auto now = std::chrono::steady_clock::now();
            taps_->start(now - drained);
            taps_->held(now - drainBegan, ReceptionHold::StartUpDrain);
        }
        change_.kind = RecvHandOver::Kind::Started;
        change_.line = kStartLine;
        deliver();
        std::chrono::milliseconds backOff{0};
        while (!isInterruptionRequested()) {
            if (FifoRecv()) {
                backOff = std::chrono::milliseconds{0};
                continue;
            }
            backOff = backOff.count() == 0 ? kFirstBackOff : std::min(backOff * 2, kLongestBackOff);
            pause(backOff);
        }
    } catch (...) {
        // The session stays open without reception; the operator must see why it stopped.
        try {
            handOverLine(
                QStringLiteral("Receive thread ended: %1").arg(describe(std::current_exception())));
        } catch (...) {
        }
    }
    channel_.markEnded();
}

std::chrono::steady_clock::time_point ft_recv::FifoRxFlush() {
    const FT_HANDLE handle = ftHandle_;
    FT_SetUSBParameters(handle, kDrainInSize, 0);
    auto purged = std::chrono::steady_clock::now();
    for (int cycle = 0; cycle < kDrainCycles; ++cycle) {
        FT_Purge(handle, FT_PURGE_RX);
        purged = std::chrono::steady_clock::now();
        QThread::msleep(kDrainWaitMs);
        std::uint32_t rx = 0, tx = 0, events = 0;
        if (FT_GetStatus(handle, &rx, &tx, &events) != FT_OK) {
            handOverLine(QStringLiteral("FT_GetStatus ERROR(1)"));
            break;
        }
        if (rx == 0 || isInterruptionRequested())
            break;
    }
    return purged;
}

bool ft_recv::FifoRecv() {
    const FT_HANDLE handle = ftHandle_;
    std::uint32_t rx = 0, tx = 0, events = 0;
    if (FT_GetStatus(handle, &rx, &tx, &events) != FT_OK) {
        handOverLine(QStringLiteral("FT_GetStatus ERROR(2)"));
        return false;
    }
    if (rx == 0)
        return true;
    // Without a view to hand blocks to, a pass takes what is queued in larger reads: the
    // taps alone see the bytes, in the same order.
    std::uint8_t *buffer = handOverBlocks_ ? change_.bytes.data() : tapBuffer_.data();
    const std::uint32_t wanted =
        std::min(handOverBlocks_ ? RecvHandOver::kBlockSize : kTapBlockSize, rx);
    std::uint32_t got = 0;
    if (FT_Read(handle, buffer, wanted, &got) != FT_OK) {
        handOverLine(QStringLiteral("FT_Read ERROR"));
        return false;
    }
    // Never pass on more than the read delivered: the rest of the buffer is stale.
    const std::uint32_t count = std::min(got, wanted);
    if (!handOverBlocks_) {
        if (taps_)
            taps_->feed(buffer, count);
        return true;
    }
    change_.kind = RecvHandOver::Kind::Block;
    change_.count = count;
    // The taps take the block while the UI shows it: both only read it.
    deliver([&] {
        if (taps_)
            taps_->feed(buffer, count);
    });
    return true;
}

template <typename Meanwhile> void ft_recv::deliver(Meanwhile meanwhile) {
    channel_.post(change_);
    meanwhile();
    if (!taps_ || taps_->empty()) {
        channel_.awaitServed();
        return;
    }
    // Counted from when the taps are done: their own time is not the view holding reception.
    const auto fed = std::chrono::steady_clock::now();
    channel_.awaitServed();
    const auto waited = std::chrono::steady_clock::now() - fed;
    if (waited >= kNotableHold)
        taps_->held(waited, ReceptionHold::ViewBusy);
}

void ft_recv::deliver() {
    deliver([] {});
}

void ft_recv::handOverLine(const QString &line) {
    change_.kind = RecvHandOver::Kind::Line;
    change_.line = line;
    channel_.deliver(change_);
}
