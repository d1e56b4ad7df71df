#include "HandOver.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long the UI goes on carrying out passes before it lets its event loop run: short
// enough for input and painting to keep their pace, long enough to fold many passes.
constexpr std::chrono::microseconds kBatchBudget{4000};
// How long the UI waits for the next pass within a batch. A pass that finds data queued
// takes the worker microseconds; one that finds none ends the batch after this wait.
constexpr std::chrono::microseconds kNextPassWait{1000};
// How long either side yields before it sleeps on a condition variable. Waking a thread
// whose core has gone idle costs far more than a pass (a halted virtual CPU, a deep sleep
// state); yielding keeps the core awake, and gives it up at once to any other thread that
// wants it.
constexpr std::chrono::microseconds kSpin{50};

// True as soon as `done` holds, yielding meanwhile; false once kSpin has passed.
template <typename Done> bool yieldUntil(Done done) {
    const auto until = Clock::now() + kSpin;
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        sched_yield();
    }
    return true;
}

} // namespace

HandOverChannel::HandOverChannel(Server server, QObject *parent)
    : QObject(parent), server_(std::move(server)) {
    eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (eventFd_ < 0)
        qFatal("eventfd: %s", strerror(errno));
    notifier_ = new QSocketNotifier(eventFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        while (::read(eventFd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
        serve(kBatchBudget);
    });
}

HandOverChannel::~HandOverChannel() {
    delete notifier_;
    ::close(eventFd_);
}

void HandOverChannel::wake() {
    const std::uint64_t one = 1;
    while (::write(eventFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void HandOverChannel::deliver(RecvHandOver &change) {
    bool uiWaiting = false;
    {
        std::lock_guard lock(mutex_);
        pending_ = &change;
        uiWaiting = uiWaiting_;
    }
    if (uiWaiting)
        arrived_.notify_one();
    else
        wake();
    if (yieldUntil([this] { return pending_.load(std::memory_order_acquire) == nullptr; }))
        return;
    std::unique_lock lock(mutex_);
    served_.wait(lock, [this] { return pending_ == nullptr; });
}

void HandOverChannel::markEnded() {
    // Woken under the lock: once the UI sees the end, the worker is done with the eventfd.
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (uiWaiting_)
        arrived_.notify_one();
    wake();
}

bool HandOverChannel::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void HandOverChannel::retry() {
    serve(std::chrono::microseconds(0));
}

void HandOverChannel::serve(std::chrono::microseconds budget) {
    const auto until = Clock::now() + budget;
    for (bool first = true;; first = false) {
        RecvHandOver *change = nullptr;
        {
            std::unique_lock lock(mutex_);
            // The first pending change is always carried out, however short the budget.
            const bool timeLeft = Clock::now() < until;
            if (pending_ && !timeLeft && !first) {
                // Input and painting go first; the event loop comes back for this one.
                wake();
                break;
            }
            if (!pending_ && !ended_ && timeLeft) {
                uiWaiting_ = true;
                lock.unlock();
                yieldUntil([this] { return pending_.load(std::memory_order_acquire) != nullptr; });
                lock.lock();
                arrived_.wait_for(lock, kNextPassWait, [this] { return pending_ || ended_; });
                uiWaiting_ = false;
            }
            change = pending_;
        }
        if (!change)
            break;
        // The worker waits, so the change is ours until we let it go.
        if (!server_(*change))
            break;
        {
            std::lock_guard lock(mutex_);
            pending_ = nullptr;
        }
        served_.notify_one();
    }
    bool endedNow = false;
    {
        std::lock_guard lock(mutex_);
        endedNow = ended_ && !endAnnounced_;
        endAnnounced_ = endAnnounced_ || endedNow;
    }
    if (endedNow)
        emit workerEnded();
}
