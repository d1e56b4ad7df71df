/*
 * Queues bytes between a side that pushes and a side that takes, with one mutex over the queue and
 * the link state. A push wakes waits for data, freed room wakes waits for room, and the end of the
 * link wakes both. The state never returns to Up: after a hang-up the queue can still be drained,
 * while a close empties it and refuses more.
 */
#include "LinkInbox.h"

#include <algorithm>

namespace kdr740::device {

void LinkInbox::push(const std::uint8_t *bytes, std::size_t count) {
    if (count == 0)
        return;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Closed)
            return;
        bytes_.insert(bytes_.end(), bytes, bytes + count);
    }
    dataArrived_.notify_all();
}

bool LinkInbox::waitForRoom() {
    std::unique_lock lock(mutex_);
    roomFreed_.wait(lock, [this] { return state_ != State::Up || bytes_.size() < bound_; });
    // Still up means there is room, as this wait has no time limit.
    return state_ == State::Up;
}

bool LinkInbox::waitForRoom(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    roomFreed_.wait_for(lock, timeout,
                        [this] { return state_ != State::Up || bytes_.size() < bound_; });
    return state_ == State::Up && bytes_.size() < bound_;
}

bool LinkInbox::waitWhileUp(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Waits on `roomFreed_` because hangUp() and close() both signal it; freed room wakes it too,
    // but the condition sends it back to sleep.
    roomFreed_.wait_for(lock, timeout, [this] { return state_ != State::Up; });
    return state_ == State::Up;
}

bool LinkInbox::waitForData(std::chrono::microseconds timeout, std::size_t &queued) {
    std::unique_lock lock(mutex_);
    dataArrived_.wait_for(lock, timeout, [this] { return state_ != State::Up || !bytes_.empty(); });
    queued = bytes_.size(); // close() empties the queue
    return readableLocked();
}

bool LinkInbox::take(std::uint8_t *out, std::size_t max, std::size_t &got) {
    bool roomNow = false;
    {
        std::lock_guard lock(mutex_);
        // True with `got` at 0 means up but empty; on false `got` is left as it was.
        if (!readableLocked())
            return false;
        got = std::min(max, bytes_.size());
        const auto end = bytes_.begin() + static_cast<std::ptrdiff_t>(got);
        std::copy(bytes_.begin(), end, out);
        const bool wasFull = bytes_.size() >= bound_;
        bytes_.erase(bytes_.begin(), end);
        // With a bound of 100, going from 120 to 110 wakes nobody; from 110 to 90 does.
        roomNow = wasFull && bytes_.size() < bound_;
    }
    // Only a take that makes room can end a wait for it. A full queue taken from 1 KiB at a
    // time would otherwise wake the socket reader for every block, just to sleep again.
    if (roomNow)
        roomFreed_.notify_all();
    return true;
}

void LinkInbox::clear() {
    {
        std::lock_guard lock(mutex_);
        bytes_.clear();
    }
    roomFreed_.notify_all();
}

std::size_t LinkInbox::size() const {
    std::lock_guard lock(mutex_);
    return bytes_.size();
}

// The caller holds `mutex_`, which is not recursive.
bool LinkInbox::readableLocked() const {
    return state_ == State::Up || (state_ == State::HungUp && !bytes_.empty());
}

LinkInbox::State LinkInbox::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void LinkInbox::hangUp() {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Up)
            state_ = State::HungUp;
    }
    dataArrived_.notify_all();
    roomFreed_.notify_all();
}

void LinkInbox::close() {
    {
        std::lock_guard lock(mutex_);
        state_ = State::Closed;
        bytes_.clear();
    }
    dataArrived_.notify_all();
    roomFreed_.notify_all();
}

} // namespace kdr740::device
