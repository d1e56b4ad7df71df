// The bytes before a lock point, judged against the pattern run back from it, so that what
// came before the lock counts like anything after it. The locked check's rules, mirrored:
//
// - A burst is the 64 bytes from a wrong byte back (for counters, from the end of its word).
//   16 wrong bytes in one mean the pattern does not hold there: the burst and everything
//   before it are not the pattern (the lead at the start of a run, bytes out of place after a
//   lost lock), and the pattern's part begins just after the burst.
// - When the bytes run out inside a burst, the burst is not the pattern either if more than
//   half its bytes are wrong, in at least two words (PRBS: bytes): a banner, garbage.
//   Otherwise its wrong bytes are errors: a lone wrong word is a fault, not a lead.
// - Counters go by whole words. A wrong word preceded by its own predecessor is a jump (a gap
//   or a repeat, placed at the word after it, where the forward check places it); a wrong
//   first word, with nothing before it to tell, is a wrong word. A word cut short at the
//   start is never judged.
#pragma once

#include "CheckEvent.h"
#include "PrbsBackward.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kdr740::check {

struct BackVerdict {
    std::uint64_t from = 0; // the first byte judged: the ones before it do not follow
    std::uint64_t checked = 0;
    std::uint64_t errors = 0;
    std::uint64_t bit_errors = 0;
    std::uint64_t gaps = 0;
    std::uint64_t missing = 0;
    std::uint64_t repeats = 0;
    std::optional<std::uint64_t> firstError;
    std::vector<CheckEvent> events; // in stream order; `at` is left to the caller
};

// `bytes` are the stream from offset `begin` up to the lock point `lockAt`; `pattern` gives
// the bytes before `lockAt`.
BackVerdict checkBackPrbs(PrbsBackward pattern, const std::uint8_t *bytes, std::uint64_t begin,
                          std::uint64_t lockAt);

// `atLock`: the counter's word at `lockAt`, a word boundary.
BackVerdict checkBackCounter(int wordBytes, bool bigEndian, std::uint32_t atLock,
                             const std::uint8_t *bytes, std::uint64_t begin, std::uint64_t lockAt);

} // namespace kdr740::check
