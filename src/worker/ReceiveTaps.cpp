#include "ReceiveTaps.h"

#include <algorithm>

void ReceiveTaps::add(std::shared_ptr<ReceiveTap> tap) {
    {
        std::lock_guard lock(mutex_);
        auto taps = std::make_shared<List>(*taps_);
        taps->push_back(std::move(tap));
        taps_ = std::move(taps);
        any_.store(true, std::memory_order_release);
    }
    if (onAdded_)
        onAdded_();
}

void ReceiveTaps::remove(const ReceiveTap *tap) {
    std::lock_guard lock(mutex_);
    auto taps = std::make_shared<List>(*taps_);
    std::erase_if(*taps, [tap](const auto &held) { return held.get() == tap; });
    any_.store(!taps->empty(), std::memory_order_release);
    taps_ = std::move(taps);
}

void ReceiveTaps::start(std::chrono::nanoseconds sinceDrain) {
    std::shared_ptr<const List> taps;
    {
        std::lock_guard lock(mutex_);
        taps = taps_;
    }
    for (const auto &tap : *taps)
        tap->start(sinceDrain);
}

void ReceiveTaps::held(std::chrono::nanoseconds duration, ReceptionHold why) {
    if (empty())
        return;
    std::shared_ptr<const List> taps;
    {
        std::lock_guard lock(mutex_);
        taps = taps_;
    }
    for (const auto &tap : *taps)
        tap->held(duration, why);
}

void ReceiveTaps::feed(const std::uint8_t *bytes, std::size_t count) {
    if (empty() || count == 0)
        return;
    // Called outside the lock: a tap may block, and the UI must still be able to remove one.
    // The list is replaced, never changed, so holding it costs no copy per pass.
    std::shared_ptr<const List> taps;
    {
        std::lock_guard lock(mutex_);
        taps = taps_;
    }
    for (const auto &tap : *taps)
        tap->take(bytes, count);
}
