// What streaming a pattern to a board has done so far, and each send-side figure once: its
// name (the same in the window, the JSON and the README), its unit and what it means.
#pragma once

#include "FigureTable.h"

#include <array>
#include <chrono>
#include <cstdint>

namespace kdr740::check {

struct SendFigures {
    std::uint64_t bytes = 0;                   // written to the board
    double rate = 0;                           // MB/s (10^6 bytes) over the last second
    double average_rate = 0;                   // MB/s since the start
    std::chrono::nanoseconds longest_write{0}; // longest time one write waited, one under way too
    std::chrono::nanoseconds elapsed{0};       // since the start, to now or the end
};

struct SendFigureInfo {
    std::string_view name;
    std::string_view unit; // "" for a plain count
    std::string_view meaning;
    FigureValue (*value)(const SendFigures &);
};

extern const std::array<SendFigureInfo, 5> kSendFigureTable;

} // namespace kdr740::check
