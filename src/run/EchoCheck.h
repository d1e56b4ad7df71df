// What a loopback gets back, checked against exactly what it sent: the pattern from the run's
// own start, from byte 0, with no search. Bytes beyond what had been handed to the board
// cannot be its echo and count as extra; the first few kilobytes are kept for a diagnosis.
#pragma once

#include "ReceiveTaps.h"
#include "RoundTrip.h"
#include "SharedLinkChecker.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

namespace kdr740::run {

class EchoCheck : public ReceiveTap {
public:
    static constexpr std::size_t kHeadBytes = 4096;

    EchoCheck(check::Pattern pattern, check::Variant variant, std::uint64_t start,
              check::SharedLinkChecker::Clock clock, check::RoundTrip &roundTrip);

    // The writer's thread, before each write: the stream's bytes [0, end) may now come back.
    void handedOut(std::uint64_t end);
    // The stream has ended with `bytes` sent in all: once they are all back, onAllBack.
    void sentInAll(std::uint64_t bytes);
    // On the worker's thread (or the caller's of sentInAll), once.
    std::function<void()> onAllBack;

    void take(const std::uint8_t *bytes, std::size_t count) override;
    void start(std::chrono::nanoseconds sinceDrain) override;
    void held(std::chrono::nanoseconds duration, ReceptionHold why) override;

    check::SharedLinkChecker &checker() { return checker_; }
    // Bytes that came back as the echo of what was handed out, and beyond it.
    std::uint64_t echoed() const { return echoed_.load(std::memory_order_acquire); }
    std::uint64_t extra() const { return extra_.load(std::memory_order_acquire); }
    // The first kHeadBytes of the echo.
    std::vector<std::uint8_t> head() const;

private:
    void allBack();

    check::SharedLinkChecker checker_;
    check::RoundTrip &roundTrip_;
    std::atomic<std::uint64_t> handedOut_{0};
    std::atomic<std::uint64_t> sentInAll_{std::numeric_limits<std::uint64_t>::max()};
    std::atomic<std::uint64_t> echoed_{0};
    std::atomic<std::uint64_t> extra_{0};
    std::atomic<bool> told_{false};
    mutable std::mutex headMutex_;
    std::vector<std::uint8_t> head_;
};

} // namespace kdr740::run
