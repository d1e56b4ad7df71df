// What a chip's bulk IN requests delivered and the application has not read yet: a ring of
// fixed size in which the reader reserves room before it asks the chip for data, so a full
// ring stops the reader (and the chip's FIFO then holds the board back) and no byte is ever
// dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kdr740::device::usb {

class BulkInBuffer {
public:
    explicit BulkInBuffer(std::size_t capacity);

    // Claims room for incoming bytes: as many whole `unit`s as are free, up to `maxBytes`.
    // Returns the bytes claimed, 0 when not even one unit is free.
    std::size_t reserve(std::size_t maxBytes, std::size_t unit);
    // Appends `count` bytes received under a claim of `reserved` bytes (count <= reserved)
    // and gives the claim back.
    void commit(const std::uint8_t *data, std::size_t count, std::size_t reserved);
    void release(std::size_t reserved);

    // Waits up to `maxWait` until at least `wanted` bytes are queued or the queue failed;
    // returns the queued count.
    std::size_t waitForData(std::size_t wanted, std::chrono::microseconds maxWait);
    // Waits up to `maxWait` until `bytes` more could be claimed, or wake() is called.
    void waitForRoom(std::size_t bytes, std::chrono::microseconds maxWait);
    void wake();

    std::size_t take(std::uint8_t *out, std::size_t maxCount);
    void clear();

    // The chip is gone: waiters return, and the owner reports failure from now on.
    void markFailed();
    bool failed() const;

private:
    std::size_t room() const { return storage_.size() - size_ - reserved_; }

    mutable std::mutex mutex_;
    std::condition_variable dataArrived_;
    std::condition_variable roomFreed_;
    std::vector<std::uint8_t> storage_;
    std::size_t head_ = 0; // index of the oldest byte
    std::size_t size_ = 0;
    std::size_t reserved_ = 0;
    bool failed_ = false;
    bool woken_ = false;
};

} // namespace kdr740::device::usb
