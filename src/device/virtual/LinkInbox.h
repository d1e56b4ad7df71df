// Bytes a virtual board has sent and the host has not read yet, plus whether the link
// to the board still stands. Shared by the host's calls and a socket reader thread.
// A hang-up ends the data, it does not lose it: what came before stays readable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace kdr740::device {

class LinkInbox {
public:
    enum class State { Up, HungUp, Closed };

    // A socket reader stops taking from its socket while `bound` bytes are queued.
    explicit LinkInbox(std::size_t bound) : bound_(bound) {}

    // Takes everything whatever the bound, since the writer may be the thread that reads;
    // drops it once closed.
    void push(const std::uint8_t *bytes, std::size_t count);
    // Waits until there is room below the bound; false once the link is down.
    bool waitForRoom();
    // The same for at most `timeout`: false also when there is still no room.
    bool waitForRoom(std::chrono::milliseconds timeout);
    // Waits up to `timeout` while the link stands; false once it is down.
    bool waitWhileUp(std::chrono::milliseconds timeout);
    // Waits up to `timeout` for data unless some is queued; false once the link is down
    // and nothing is left to read.
    bool waitForData(std::chrono::microseconds timeout, std::size_t &queued);
    // Moves up to `max` queued bytes to `out`; false once the link is down and nothing is
    // left to read.
    bool take(std::uint8_t *out, std::size_t max, std::size_t &got);
    void clear();
    std::size_t size() const;

    State state() const;
    // From Up only: a hang-up after close changes nothing.
    void hangUp();
    void close();

private:
    bool readableLocked() const;

    const std::size_t bound_;
    mutable std::mutex mutex_;
    std::condition_variable dataArrived_;
    std::condition_variable roomFreed_;
    std::deque<std::uint8_t> bytes_;
    State state_ = State::Up;
};

} // namespace kdr740::device
