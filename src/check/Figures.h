// What a link check has found so far. The member names are the figures' names everywhere:
// window labels, test names, command-line output.
#pragma once

#include "Pattern.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace kdr740::check {

struct Figures {
    std::uint64_t bytes = 0;                   // received since the start or Reset
    double rate = 0;                           // MB/s (10^6 bytes) over the last second
    double average_rate = 0;                   // MB/s since the start or Reset
    std::chrono::nanoseconds longest_stall{0}; // longest time without data while open
    std::chrono::nanoseconds elapsed{0};       // since the start or Reset, to now or the end
    // Not a figure of its own: since the last byte came, or since the start when none has.
    std::chrono::nanoseconds since_last_byte{0};

    std::uint64_t checked = 0;                       // bytes compared with the pattern
    std::uint64_t errors = 0;                        // checked bytes not as expected
    std::uint64_t bit_errors = 0;                    // wrong bits in them
    std::uint64_t gaps = 0;                          // places where data went missing (counters)
    std::uint64_t missing = 0;                       // bytes lost in those gaps
    std::uint64_t repeats = 0;                       // places where data came again (counters)
    std::uint64_t resyncs = 0;                       // locks regained after losing the pattern
    std::uint64_t lock_losses = 0;                   // times the pattern was lost
    std::optional<std::uint64_t> lead;               // bytes at the start not the pattern
    std::optional<std::uint64_t> lock_offset;        // bytes before the first lock
    std::optional<std::uint64_t> first_error_offset; // of the first wrong byte

    Pattern pattern = Pattern::None;
    bool locked = false;
    Variant variant; // as found at the last lock
};

} // namespace kdr740::check
