// Consumers that see every received byte in order, on the worker's thread, before the view
// gets the same pass (a link check, a capture to a file).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Why the tool itself kept the worker from reading: that time is not the board's.
enum class ReceptionHold { StartUpDrain, ViewBusy };

class ReceiveTap {
public:
    virtual ~ReceiveTap() = default;
    // One pass's bytes, on the worker's thread. Blocking here holds the worker back as a full
    // view does (the chip's flow control then holds the board), so nothing is dropped; a tap
    // that blocks must return once it is closed. A removed tap may still get the pass that was
    // under way when it was removed.
    virtual void take(const std::uint8_t *bytes, std::size_t count) = 0;
    // Reception starts (on the worker's thread, before the first take()); what comes was sent
    // during the last `sinceDrain`: the time since the start-up drain last emptied the queue.
    virtual void start(std::chrono::nanoseconds sinceDrain) { (void)sinceDrain; }
    // The worker did not read for `duration`, up to now, because of the tool itself (the
    // drain is told right after start()).
    virtual void held(std::chrono::nanoseconds duration, ReceptionHold why) {
        (void)duration;
        (void)why;
    }
};

// The taps of a window: added and removed on the UI thread at any time, fed by the worker.
class ReceiveTaps {
public:
    void add(std::shared_ptr<ReceiveTap> tap);
    void remove(const ReceiveTap *tap);
    bool empty() const { return !any_.load(std::memory_order_acquire); }
    // Called on the adding thread after each add().
    void setOnAdded(std::function<void()> onAdded) { onAdded_ = std::move(onAdded); }

    // Worker side.
    void feed(const std::uint8_t *bytes, std::size_t count);
    void start(std::chrono::nanoseconds sinceDrain);
    void held(std::chrono::nanoseconds duration, ReceptionHold why);

private:
    using List = std::vector<std::shared_ptr<ReceiveTap>>;
    mutable std::mutex mutex_;
    std::shared_ptr<const List> taps_ = std::make_shared<const List>();
    std::atomic<bool> any_ = false;
    std::function<void()> onAdded_;
};
