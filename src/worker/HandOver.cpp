/*
 * Passes one change at a time from the worker to the UI thread through a single pointer, pending_.
 * The worker posts a change and waits until serve() has cleared the pointer. serve() runs on a
 * wake-up or from retry() and goes on with later changes while its budget lasts.
 */
#include "HandOver.h"

#include <sched.h>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// False settles nothing: both waits test again under the mutex before they sleep.
template <typename Done> bool HandOverChannel::yieldUntil(Done done) const {
    const auto until = Clock::now() + timing_.spin;
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        sched_yield();
    }
    return true;
}

HandOverChannel::HandOverChannel(CarryOut carryOut, QObject *parent, HandOverTiming timing)
    : QObject(parent), carryOut_(std::move(carryOut)), timing_(timing),
      wake_([this] { serve(timing_.batchBudget); }) {}

HandOverChannel::~HandOverChannel() = default;

void HandOverChannel::wake() {
    wake_.wake();
}

void HandOverChannel::deliver(RecvHandOver &change) {
    post(change);
    awaitServed();
}

void HandOverChannel::post(RecvHandOver &change) {
    bool uiWaiting = false;
    {
        std::lock_guard lock(mutex_);
        pending_ = &change;
        // Read in the same locked section that sets pending_: either serve() sees the change
        // before it waits, or its flag is seen here, so no wake-up is lost.
        uiWaiting = uiWaiting_;
    }
    if (uiWaiting)
        arrived_.notify_one();
    else
        wake();
}

void HandOverChannel::awaitServed() {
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
    // With no budget, serve() carries out at most the change already pending and never waits for
    // another.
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
                // Unlocked so that the worker can post meanwhile; it already sees uiWaiting_ and
                // notifies instead of waking the event loop.
                lock.unlock();
                yieldUntil([this] { return pending_.load(std::memory_order_acquire) != nullptr; });
                lock.lock();
                arrived_.wait_for(lock, timing_.nextPassWait,
                                  [this] { return pending_ || ended_; });
                uiWaiting_ = false;
            }
            change = pending_;
        }
        if (!change)
            break;
        // The worker waits, so the change is ours until we let it go.
        if (!carryOut_(*change))
            break;
        {
            // Reached only once the change is carried out. A refused one stays in pending_, which
            // keeps the worker waiting until retry().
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
    // Emitted once, and outside the lock, so a directly connected slot may call ended().
    if (endedNow)
        emit workerEnded();
}
