// A PRBS run backwards from n bits of it: b[i] = b[i+n] ^ b[i+n-k] holds as well as the
// recurrence, so the bytes before a point where the sequence is known come out one by one,
// as the stream carries them. Bit by bit: it serves the few bytes before a lock point and the
// history of a generator that starts at a known state, never a stream at full speed.
#pragma once

#include "Pattern.h"

#include <cstdint>

namespace kdr740::check {

class PrbsBackward {
public:
    // `ahead`: bit t is the sequence's bit t places after the point, not inverted, for t < n.
    PrbsBackward(PrbsTaps taps, Variant variant, std::uint64_t ahead)
        : ahead_(ahead), n_(taps.n), k_(taps.k), msbFirst_(variant.msbFirst),
          invert_(variant.inverted ? 0xff : 0) {}

    // `ahead` for the point just before `count` (up to 8) bytes of the stream.
    static std::uint64_t aheadOf(const std::uint8_t *bytes, int count, Variant variant) {
        std::uint64_t ahead = 0;
        for (int t = 0; t < 8 * count; ++t) {
            const std::uint8_t byte = bytes[t / 8];
            const int shift = variant.msbFirst ? 7 - t % 8 : t % 8;
            const bool bit = (((byte >> shift) & 1) != 0) != variant.inverted;
            ahead |= std::uint64_t(bit) << t;
        }
        return ahead;
    }

    // The byte before the one this gave last (at first, the byte just before the point).
    std::uint8_t previous() {
        int byte = 0;
        for (int place = 7; place >= 0; --place) {
            const auto bit = static_cast<int>((ahead_ >> (n_ - 1) ^ ahead_ >> (n_ - k_ - 1)) & 1);
            ahead_ = ahead_ << 1 | std::uint64_t(bit);
            byte |= bit << (msbFirst_ ? 7 - place : place);
        }
        return static_cast<std::uint8_t>(byte ^ invert_);
    }

private:
    std::uint64_t ahead_;
    int n_;
    int k_;
    bool msbFirst_;
    std::uint8_t invert_;
};

} // namespace kdr740::check
