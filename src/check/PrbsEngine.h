// A PRBS generator that steps up to 8 bytes at a time. It keeps the last 128 bits of the
// sequence and uses the recurrence raised to a power of two (b[i] = b[i-2^m n] ^ b[i-2^m k]
// holds as well), with both distances at least 64, so a whole 64-bit word follows from the
// bits before it with two shifts.
#pragma once

#include "Pattern.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace kdr740::check {

using Bits128 = unsigned __int128;

class PrbsEngine {
public:
    // `window` is 16 bytes of the sequence as the stream carries it.
    PrbsEngine(Pattern pattern, Variant variant, const std::uint8_t *window) {
        const PrbsTaps taps = prbsTaps(pattern);
        int times = 1;
        while (taps.k * times < 64)
            times *= 2;
        far_ = taps.n * times;
        near_ = taps.k * times;
        msbFirst_ = variant.msbFirst;
        invert_ = variant.inverted ? ~std::uint64_t{0} : 0;
        history_ = load(window, 8, msbFirst_);
        const Bits128 newer = load(window + 8, 8, msbFirst_);
        history_ = msbFirst_ ? (history_ << 64 | newer) : (newer << 64 | history_);
    }

    // The next `count` (1..8) bytes as load() reads them from the stream.
    std::uint64_t expect(int count) const {
        if (msbFirst_) {
            const auto word = static_cast<std::uint64_t>(history_ >> (far_ - 64)) ^
                              static_cast<std::uint64_t>(history_ >> (near_ - 64)) ^ invert_;
            return word >> (64 - 8 * count);
        }
        const auto word = static_cast<std::uint64_t>(history_ >> (128 - far_)) ^
                          static_cast<std::uint64_t>(history_ >> (128 - near_)) ^ invert_;
        return word & mask(count);
    }
    // Moves on by `count` bytes whose value (as load() reads them) is `bytes`.
    void append(std::uint64_t bytes, int count) {
        if (msbFirst_)
            history_ = history_ << (8 * count) | bytes;
        else
            history_ = history_ >> (8 * count) | Bits128(bytes) << (128 - 8 * count);
    }

    // MSB first: the first byte is the most significant of the low `count` bytes; LSB first:
    // the least significant.
    static std::uint64_t load(const std::uint8_t *bytes, int count, bool msbFirst) {
        std::uint64_t value = 0;
        if (count == 8) {
            std::memcpy(&value, bytes, 8);
            if constexpr (std::endian::native == std::endian::big)
                return msbFirst ? value : __builtin_bswap64(value);
            else
                return msbFirst ? __builtin_bswap64(value) : value;
        }
        for (int i = 0; i < count; ++i) {
            if (msbFirst)
                value = value << 8 | bytes[i];
            else
                value |= std::uint64_t{bytes[i]} << (8 * i);
        }
        return value;
    }
    // Byte `index` (0 first) of a value load() read from `count` bytes.
    static std::uint8_t byteAt(std::uint64_t value, int index, int count, bool msbFirst) {
        return static_cast<std::uint8_t>(value >> (8 * (msbFirst ? count - 1 - index : index)));
    }
    static std::uint64_t mask(int count) {
        return count == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
    }

private:
    Bits128 history_ = 0;
    std::uint64_t invert_ = 0;
    int far_ = 0;
    int near_ = 0;
    bool msbFirst_ = true;
};

} // namespace kdr740::check
