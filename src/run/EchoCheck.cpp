/*
 * Splits each received pass into echo and extra by how many bytes the writer has handed out and
 * not yet got back. The writer's side has to raise handedOut_ before it writes and sets sentInAll_
 * at the end; the receiving side feeds the echo to the checker and moves echoed_ on. Whichever
 * side finds echoed_ at the total calls allBack().
 */
#include "EchoCheck.h"

#include <algorithm>

namespace kdr740::run {

namespace {

check::RoundTrip::Time steadyNow() {
    return std::chrono::duration_cast<check::RoundTrip::Time>(
        std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace

EchoCheck::EchoCheck(check::Pattern pattern, check::Variant variant, std::uint64_t start,
                     check::SharedLinkChecker::Clock clock, check::RoundTrip &roundTrip)
    : checker_(pattern, std::move(clock)), roundTrip_(roundTrip) {
    checker_.expectFrom(variant, start);
    head_.reserve(kHeadBytes);
}

void EchoCheck::handedOut(std::uint64_t end) {
    std::uint64_t seen = handedOut_.load(std::memory_order_relaxed);
    // Raises the mark and never lowers it: with 500 stored, a call with 300 changes nothing.
    while (seen < end && !handedOut_.compare_exchange_weak(seen, end, std::memory_order_release))
        ;
}

void EchoCheck::sentInAll(std::uint64_t bytes) {
    sentInAll_.store(bytes, std::memory_order_release);
    if (echoed_.load(std::memory_order_acquire) >= bytes)
        allBack();
}

void EchoCheck::take(const std::uint8_t *bytes, std::size_t count) {
    roundTrip_.received(count, steadyNow());
    const std::uint64_t echoed = echoed_.load(std::memory_order_relaxed);
    // Cannot go below zero, as echoed_ grows by at most this much. With 100 handed out and 90
    // back, a pass of 25 counts 10 as echo and 15 as extra.
    const std::uint64_t open = handedOut_.load(std::memory_order_acquire) - echoed;
    const auto echo = static_cast<std::size_t>(std::min<std::uint64_t>(count, open));
    if (echo > 0) {
        checker_.feed(bytes, echo);
        if (echoed < kHeadBytes) {
            std::lock_guard lock(headMutex_);
            // With 4000 bytes kept, an echo of 200 adds 96.
            const std::size_t keep = std::min<std::size_t>(echo, kHeadBytes - head_.size());
            head_.insert(head_.end(), bytes, bytes + keep);
        }
        echoed_.store(echoed + echo, std::memory_order_release);
    }
    if (count > echo)
        extra_.fetch_add(count - echo, std::memory_order_acq_rel);
    if (echo > 0 && echoed + echo >= sentInAll_.load(std::memory_order_acquire))
        allBack();
}

void EchoCheck::start(std::chrono::nanoseconds sinceDrain) {
    checker_.startReception(sinceDrain);
}

void EchoCheck::held(std::chrono::nanoseconds duration, ReceptionHold why) {
    checker_.held(duration, why == ReceptionHold::StartUpDrain
                                ? check::CheckEvent::Hold::StartUpDrain
                                : check::CheckEvent::Hold::ViewBusy);
}

std::vector<std::uint8_t> EchoCheck::head() const {
    std::lock_guard lock(headMutex_);
    return head_;
}

void EchoCheck::allBack() {
    // Both threads may get here; the exchange lets the first one through.
    if (!told_.exchange(true, std::memory_order_acq_rel) && onAllBack)
        onAllBack();
}

} // namespace kdr740::run
