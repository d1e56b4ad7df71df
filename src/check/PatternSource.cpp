/*
 * Produces a pattern's bytes as one continuous stream, however calls to fill, take and skip cut it
 * up. A counter advances a word and a byte position within it; a PRBS hands out sixteen bytes
 * prepared by the constructor, then steps an engine seeded with those same bytes. Pattern::None
 * has neither and yields zeros.
 */
#include "PatternSource.h"

#include <algorithm>

namespace kdr740::check {

PatternSource::PatternSource(Pattern pattern, Variant variant, std::uint64_t start)
    : pattern_(pattern), variant_(variant) {
    const int wordBytes = counterBytes(pattern);
    if (wordBytes > 0) {
        word_ = static_cast<std::uint32_t>(start);
        // A four-byte word wraps by itself, and shifting a 32-bit value by 32 would be undefined.
        if (wordBytes < 4)
            word_ &= (1u << (8 * wordBytes)) - 1;
        return;
    }
    if (!isPrbs(pattern))
        return;
    const PrbsTaps taps = prbsTaps(pattern);
    std::uint64_t state = start & ((std::uint64_t{1} << taps.n) - 1);
    // From all zeros the recurrence gives only zeros. The mask comes first, so a start of 128 for
    // prbs7 also ends up as 1.
    if (state == 0)
        state = 1;
    // Bit i of the sequence for i < n is bit i of the state; later ones follow the recurrence.
    bool bits[128];
    for (int i = 0; i < 128; ++i) {
        bits[i] = i < taps.n ? ((state >> i) & 1) != 0 : (bits[i - taps.n] != bits[i - taps.k]);
    }
    for (int i = 0; i < 128; ++i) {
        // Inversion touches only the output; the recurrence above runs on plain bits.
        const bool bit = bits[i] != variant.inverted;
        const int shift = variant.msbFirst ? 7 - i % 8 : i % 8;
        head_[i / 8] |= static_cast<std::uint8_t>(bit << shift);
    }
    engine_.emplace(pattern, variant, head_);
}

void PatternSource::fill(std::uint8_t *out, std::size_t count) {
    if (engine_) {
        // The engine's history already covers these bytes, so they must go out before its first
        // one, byte 16.
        while (count > 0 && headOut_ < 16) {
            *out++ = head_[headOut_++];
            --count;
        }
        const bool msb = variant_.msbFirst;
        while (count > 0) {
            const int step = static_cast<int>(std::min<std::size_t>(count, 8));
            const std::uint64_t value = engine_->expect(step);
            engine_->append(value, step);
            for (int i = 0; i < step; ++i)
                out[i] = PrbsEngine::byteAt(value, i, step, msb);
            out += step;
            count -= static_cast<std::size_t>(step);
        }
        return;
    }
    if (pattern_ == Pattern::Counter8) {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<std::uint8_t>(word_++);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        out[i] = nextByte();
}

std::uint8_t PatternSource::nextByte() {
    const int wordBytes = counterBytes(pattern_);
    if (wordBytes == 0)
        return 0;
    // The index counts from the low byte: 0x1234 in a big-endian counter16 gives index 1, 0x12,
    // then index 0, 0x34.
    const int index = variant_.bigEndian ? wordBytes - 1 - wordByte_ : wordByte_;
    const auto byte = static_cast<std::uint8_t>(word_ >> (8 * index));
    if (++wordByte_ == wordBytes) {
        wordByte_ = 0;
        ++word_;
        if (wordBytes < 4)
            word_ &= (1u << (8 * wordBytes)) - 1;
    }
    return byte;
}

std::vector<std::uint8_t> PatternSource::take(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    fill(bytes.data(), count);
    return bytes;
}

void PatternSource::skip(std::size_t count) {
    const int wordBytes = counterBytes(pattern_);
    if (wordBytes > 0) {
        // Counters jump there at once.
        const std::uint64_t at = std::uint64_t(wordByte_) + count;
        // With one byte of a counter16 word out, skipping 4 makes `at` 5: two words on, one byte
        // out again.
        word_ += static_cast<std::uint32_t>(at / std::uint64_t(wordBytes));
        if (wordBytes < 4)
            word_ &= (1u << (8 * wordBytes)) - 1;
        wordByte_ = static_cast<int>(at % std::uint64_t(wordBytes));
        return;
    }
    std::uint8_t scratch[4096];
    while (count > 0) {
        const std::size_t step = std::min(count, sizeof scratch);
        fill(scratch, step);
        count -= step;
    }
}

} // namespace kdr740::check
