/*
 * Passes bytes from the USB reader to the application through a ring guarded by one mutex. The
 * reader claims room with reserve(), then hands the claim back through commit() or release(); the
 * application waits for data and takes it out. A claim is a count and not a position, so requests
 * append in the order they commit. Notifications go out after the lock is dropped.
 */
#include "BulkInBuffer.h"

#include <algorithm>
#include <cstring>

namespace kdr740::device::usb {

BulkInBuffer::BulkInBuffer(std::size_t capacity) : storage_(capacity) {}

std::size_t BulkInBuffer::reserve(std::size_t maxBytes, std::size_t unit) {
    std::lock_guard lock(mutex_);
    // Division rounds down to whole units: with 1300 bytes free and a unit of 512, 1024 are
    // claimed.
    std::size_t bytes = std::min(maxBytes, room()) / unit * unit;
    reserved_ += bytes;
    return bytes;
}

void BulkInBuffer::commit(const std::uint8_t *data, std::size_t count, std::size_t reserved) {
    {
        std::lock_guard lock(mutex_);
        reserved_ -= reserved;
        count = std::min(count, reserved);
        // The copy may wrap: with a capacity of 10, head 7 and size 2, the tail is 9, so of 4
        // bytes one goes to index 9 and three to the start.
        std::size_t tail = (head_ + size_) % storage_.size();
        std::size_t first = std::min(count, storage_.size() - tail);
        std::memcpy(storage_.data() + tail, data, first);
        std::memcpy(storage_.data(), data + first, count - first);
        size_ += count;
    }
    dataArrived_.notify_all();
    // A short delivery frees the unused part of its claim.
    if (count < reserved)
        roomFreed_.notify_all();
}

void BulkInBuffer::release(std::size_t reserved) {
    {
        std::lock_guard lock(mutex_);
        reserved_ -= reserved;
    }
    roomFreed_.notify_all();
}

std::size_t BulkInBuffer::waitForData(std::size_t wanted, std::chrono::microseconds maxWait) {
    std::unique_lock lock(mutex_);
    // Failure ends the wait early, so the count returned may be below `wanted`; bytes already
    // queued can still be taken.
    dataArrived_.wait_for(lock, maxWait, [&] { return size_ >= wanted || failed_; });
    return size_;
}

void BulkInBuffer::waitForRoom(std::size_t bytes, std::chrono::microseconds maxWait) {
    std::unique_lock lock(mutex_);
    roomFreed_.wait_for(lock, maxWait, [&] { return room() >= bytes || woken_; });
    // The flag stays set until a wait uses it up, so a wake() that comes just before the wait is
    // not lost.
    woken_ = false;
}

void BulkInBuffer::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    roomFreed_.notify_all();
}

std::size_t BulkInBuffer::take(std::uint8_t *out, std::size_t maxCount) {
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        count = std::min(maxCount, size_);
        std::size_t first = std::min(count, storage_.size() - head_);
        std::memcpy(out, storage_.data() + head_, first);
        std::memcpy(out + first, storage_.data(), count - first);
        head_ = (head_ + count) % storage_.size();
        size_ -= count;
    }
    if (count > 0)
        roomFreed_.notify_all();
    return count;
}

void BulkInBuffer::clear() {
    {
        std::lock_guard lock(mutex_);
        // reserved_ is left alone, because requests still out will give their claims back
        // themselves.
        head_ = 0;
        size_ = 0;
    }
    roomFreed_.notify_all();
}

void BulkInBuffer::markFailed() {
    {
        std::lock_guard lock(mutex_);
        failed_ = true;
    }
    dataArrived_.notify_all();
    roomFreed_.notify_all();
}

bool BulkInBuffer::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

} // namespace kdr740::device::usb
