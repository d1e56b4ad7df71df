// The data patterns a link can be checked against, and the variants a stream may carry them in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kdr740::check {

enum class Pattern { None, Counter8, Counter16, Counter32, Prbs7, Prbs15, Prbs23, Prbs31 };

inline constexpr std::array<Pattern, 8> kPatterns = {
    Pattern::None,  Pattern::Counter8, Pattern::Counter16, Pattern::Counter32,
    Pattern::Prbs7, Pattern::Prbs15,   Pattern::Prbs23,    Pattern::Prbs31};

// How a stream carries a pattern: bit order within a byte and inversion for the PRBS
// patterns, byte order of a word for the counters.
struct Variant {
    bool msbFirst = true;
    bool inverted = false;
    bool bigEndian = false;
    bool operator==(const Variant &) const = default;
};

// "none", "counter8", ..., "prbs31".
std::string_view patternName(Pattern pattern);
std::optional<Pattern> patternNamed(std::string_view name);
// E.g. "prbs31, MSB first, inverted" or "counter16, big-endian".
std::string describe(Pattern pattern, Variant variant);

bool isPrbs(Pattern pattern);
// Bytes per counter word; 0 for the others.
int counterBytes(Pattern pattern);

// The recurrence b[i] = b[i-n] ^ b[i-k] of a PRBS pattern (polynomial x^n + x^k + 1).
struct PrbsTaps {
    int n;
    int k;
};
PrbsTaps prbsTaps(Pattern pattern);

} // namespace kdr740::check
