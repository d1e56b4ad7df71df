// Lets another thread wake this thread's event loop: an eventfd read by a socket notifier.
// The system calls order nothing for ThreadSanitizer (nor does a queued Qt call, whose locks
// it cannot see), so what a wake-up is about goes under the caller's own lock or atomic.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

class EventLoopWake {
public:
    // `woken` runs on the creating thread's event loop, with the pending wake-ups taken.
    explicit EventLoopWake(std::function<void()> woken);
    ~EventLoopWake();
    EventLoopWake(const EventLoopWake &) = delete;
    EventLoopWake &operator=(const EventLoopWake &) = delete;

    // From any thread.
    void wake();

private:
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};
