/*
 * Draws 64 random bits and fits them to the range the pattern's start may have.
 */
#include "StreamStart.h"

#include <random>

namespace kdr740::run {

std::uint64_t freshStart(check::Pattern pattern) {
    std::random_device entropy;
    const std::uint64_t value = (std::uint64_t{entropy()} << 32) | entropy();
    // A 2-byte counter keeps value & 0xffff.
    if (const int bytes = check::counterBytes(pattern))
        return bytes == 4 ? value & 0xffffffffu : value & ((std::uint64_t{1} << (8 * bytes)) - 1);
    if (!check::isPrbs(pattern))
        return 0;
    // With n = 7 there are 127 states, so the result is 1 to 127.
    const std::uint64_t states = (std::uint64_t{1} << check::prbsTaps(pattern).n) - 1;
    return 1 + value % states; // a PRBS register is never all zeros
}

} // namespace kdr740::run
