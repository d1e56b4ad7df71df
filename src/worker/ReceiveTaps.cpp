#include "ReceiveTaps.h"

#include <algorithm>

void ReceiveTaps::add(std::shared_ptr<ReceiveTap> tap) {
    std::lock_guard lock(mutex_);
    taps_.push_back(std::move(tap));
    any_.store(true, std::memory_order_release);
}

void ReceiveTaps::remove(const ReceiveTap *tap) {
    std::lock_guard lock(mutex_);
    std::erase_if(taps_, [tap](const auto &held) { return held.get() == tap; });
    any_.store(!taps_.empty(), std::memory_order_release);
}

void ReceiveTaps::feed(const std::uint8_t *bytes, std::size_t count) {
    if (empty() || count == 0)
        return;
    // Called outside the lock: a tap may block, and the UI must still be able to remove one.
    std::vector<std::shared_ptr<ReceiveTap>> taps;
    {
        std::lock_guard lock(mutex_);
        taps = taps_;
    }
    for (const auto &tap : taps)
        tap->take(bytes, count);
}
