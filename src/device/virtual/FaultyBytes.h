// Faults planted in a stream of bytes passing through a virtual board: what the host writes
// on its way in, or the echo on its way out.
#pragma once

#include "PatternStream.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kdr740::device {

// N bytes left out, or the last N passed on sent again, or N bytes that were never sent
// (0x5a) added, after every M passed on; the lowest bit of every M-th byte that comes in
// flipped. An M of 0 leaves the fault out. Every byte may also be changed as a miswired or
// misconfigured link changes it: inverted, its bits end for end, or the bytes of each pair
// swapped.
struct ByteFaults {
    enum class Map { None, Invert, Reverse, Swap };
    PatternStreamConfig::Every drop;
    PatternStreamConfig::Every repeat;
    PatternStreamConfig::Every extra;
    std::uint64_t flip = 0;
    Map map = Map::None;
    bool any() const {
        return drop.m != 0 || repeat.m != 0 || extra.m != 0 || flip != 0 || map != Map::None;
    }
    bool operator==(const ByteFaults &) const = default;
};

class FaultyBytes {
public:
    explicit FaultyBytes(const ByteFaults &faults);
    // Appends what passes on of `count` bytes to `out`.
    void apply(const std::uint8_t *bytes, std::size_t count, std::vector<std::uint8_t> &out);

private:
    void pass(const std::uint8_t *bytes, std::size_t count, std::vector<std::uint8_t> &out);

    const ByteFaults faults_;
    std::uint64_t seen_ = 0;
    std::uint64_t passed_ = 0;
    std::uint64_t dropLeft_ = 0;
    std::vector<std::uint8_t> recent_; // the last bytes passed on, for a repeat
    std::size_t recentAt_ = 0;
    std::optional<std::uint8_t> pairFirst_; // the first byte of a pair being swapped
};

} // namespace kdr740::device
