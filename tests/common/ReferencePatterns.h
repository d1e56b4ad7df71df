// The patterns made the plainest way, to hold the checker and the generator against: a PRBS
// by a shift register one bit at a time, a counter word by word. Nothing here comes from
// the tool's own PatternSource or PrbsEngine.
#pragma once

#include "Pattern.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kdr740::testing {

using Bytes = std::vector<std::uint8_t>;

// x^n + x^k + 1, as ITU-T O.150 gives the polynomials.
struct Polynomial {
    int n;
    int k;
};

inline Polynomial polynomialOf(check::Pattern pattern) {
    switch (pattern) {
    case check::Pattern::Prbs7:
        return {7, 6};
    case check::Pattern::Prbs15:
        return {15, 14};
    case check::Pattern::Prbs23:
        return {23, 18};
    default:
        return {31, 28};
    }
}

// A Fibonacci shift register of n bits, the newest bit lowest: each step's new bit is the
// xor of the bits n and k steps back, so b[t] = b[t-n] ^ b[t-k]. `seed` is the register's
// first content (0 counts as 1); its bits are not sent, the new bits are, in bytes.
inline Bytes referencePrbs(check::Pattern pattern, check::Variant variant, std::uint32_t seed,
                           std::size_t count) {
    const Polynomial p = polynomialOf(pattern);
    const std::uint32_t mask = (std::uint32_t{1} << p.n) - 1;
    std::uint32_t reg = seed & mask;
    if (reg == 0)
        reg = 1;
    Bytes out(count);
    for (std::uint8_t &byte : out) {
        unsigned value = 0;
        for (int place = 0; place < 8; ++place) {
            const unsigned bit = ((reg >> (p.n - 1)) ^ (reg >> (p.k - 1))) & 1u;
            reg = ((reg << 1) | bit) & mask;
            value |= (bit ^ (variant.inverted ? 1u : 0u)) << (variant.msbFirst ? 7 - place : place);
        }
        byte = static_cast<std::uint8_t>(value);
    }
    return out;
}

// Steps until the register is back at its seed: 2^n - 1 for a maximal length sequence.
inline std::uint64_t referencePeriod(check::Pattern pattern) {
    const Polynomial p = polynomialOf(pattern);
    const std::uint32_t mask = (std::uint32_t{1} << p.n) - 1;
    std::uint32_t reg = 1;
    std::uint64_t steps = 0;
    do {
        const std::uint32_t bit = ((reg >> (p.n - 1)) ^ (reg >> (p.k - 1))) & 1u;
        reg = ((reg << 1) | bit) & mask;
        ++steps;
    } while (reg != 1);
    return steps;
}

// Counter words as bytes, each word's bytes in the variant's order.
inline Bytes counterBytesOf(const std::vector<std::uint32_t> &words, int wordBytes,
                            bool bigEndian) {
    Bytes out;
    for (const std::uint32_t word : words)
        for (int i = 0; i < wordBytes; ++i)
            out.push_back(
                static_cast<std::uint8_t>(word >> (8 * (bigEndian ? wordBytes - 1 - i : i))));
    return out;
}

// `count` words counting up from `start`, wrapping at the word's size.
inline std::vector<std::uint32_t> countingWords(std::uint32_t start, std::size_t count,
                                                int wordBytes) {
    const std::uint32_t mask =
        wordBytes == 4 ? 0xffffffffu : (std::uint32_t{1} << (8 * wordBytes)) - 1;
    std::vector<std::uint32_t> words(count);
    for (std::size_t i = 0; i < count; ++i)
        words[i] = (start + static_cast<std::uint32_t>(i)) & mask;
    return words;
}

} // namespace kdr740::testing
