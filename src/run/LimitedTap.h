// Passes on the first `limit` bytes received and no more, so that a run of N bytes checks
// or captures exactly N bytes even though the worker reads in passes; says once, on the
// worker's thread, when it has them all.
#pragma once

#include "ReceiveTaps.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kdr740::run {

class LimitedTap : public ReceiveTap {
public:
    LimitedTap(std::shared_ptr<ReceiveTap> inner, std::optional<std::uint64_t> limit,
               std::function<void()> onReached = {})
        : inner_(std::move(inner)), limit_(limit), onReached_(std::move(onReached)) {}

    void take(const std::uint8_t *bytes, std::size_t count) override {
        const std::uint64_t taken = taken_.load(std::memory_order_relaxed);
        std::uint64_t passed = count;
        if (limit_)
            passed = std::min<std::uint64_t>(count, *limit_ - std::min(taken, *limit_));
        if (passed > 0)
            inner_->take(bytes, static_cast<std::size_t>(passed));
        taken_.store(taken + passed, std::memory_order_release);
        if (passed > 0 && reached() && onReached_)
            onReached_();
    }
    void start(std::chrono::nanoseconds sinceDrain) override { inner_->start(sinceDrain); }
    void held(std::chrono::nanoseconds duration, ReceptionHold why) override {
        inner_->held(duration, why);
    }

    std::uint64_t taken() const { return taken_.load(std::memory_order_acquire); }
    bool reached() const { return limit_ && taken() >= *limit_; }

private:
    const std::shared_ptr<ReceiveTap> inner_;
    const std::optional<std::uint64_t> limit_;
    const std::function<void()> onReached_;
    std::atomic<std::uint64_t> taken_{0};
};

} // namespace kdr740::run
