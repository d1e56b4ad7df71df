// The bytes the benchmark's board sends: printable bytes, with or without a line break (0x0A)
// closing every 64-byte period. Shared by the feeder and the bench, which needs to know how
// much text a period becomes on screen.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace bench {

constexpr int kPeriod = 64;

enum class Shape { Lines, Endless };

inline bool parseShape(std::string_view text, Shape &shape) {
    if (text == "lines")
        shape = Shape::Lines;
    else if (text == "endless")
        shape = Shape::Endless;
    else
        return false;
    return true;
}

// One period. Every byte is at least 0x30, so hex shows each as two digits and a space.
inline std::vector<std::uint8_t> period(Shape shape) {
    std::vector<std::uint8_t> bytes(kPeriod);
    for (int i = 0; i < kPeriod; ++i)
        bytes[std::size_t(i)] = std::uint8_t(0x30 + (i * 7) % 0x4F);
    if (shape == Shape::Lines)
        bytes.back() = 0x0A;
    return bytes;
}

} // namespace bench
