// Waiting for what another thread does, with the one limit every test uses. The limit is
// generous: only a broken implementation ever reaches it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kdr740::testing {

inline constexpr std::chrono::seconds kWaitLimit{30};
inline constexpr int kWaitMs = static_cast<int>(std::chrono::milliseconds(kWaitLimit).count());

// Checks `condition` every millisecond, serving no event meanwhile, until it holds or `limit`
// has passed; returns whether it holds.
inline bool waitUntil(const std::function<bool()> &condition,
                      std::chrono::milliseconds limit = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kdr740::testing
