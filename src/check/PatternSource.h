// Generates a pattern's byte stream, for virtual boards, tests and benchmarks.
#pragma once

#include "Pattern.h"
#include "PrbsEngine.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kdr740::check {

class PatternSource {
public:
    // `start`: the counter's first word, or the PRBS generator's first n bits (0 counts as 1).
    // Pattern::None gives zeros.
    PatternSource(Pattern pattern, Variant variant = {}, std::uint64_t start = 0);

    void fill(std::uint8_t *out, std::size_t count);
    std::vector<std::uint8_t> take(std::size_t count);
    void skip(std::size_t count);

private:
    std::uint8_t nextByte();

    Pattern pattern_;
    Variant variant_;
    // Counters: the next word and how many of its bytes are already out.
    std::uint32_t word_ = 0;
    int wordByte_ = 0;
    // PRBS: the first 16 bytes come from a plain shift register, the rest from the engine.
    std::uint8_t head_[16] = {};
    int headOut_ = 0;
    std::optional<PrbsEngine> engine_;
};

} // namespace kdr740::check
