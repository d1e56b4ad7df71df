// What a wrong echo looks like, when the bytes say so plainly: the stream sent, but inverted,
// with each byte's bits end for end, with its bytes swapped, or the pattern from somewhere
// other than where this run started it (an earlier run's bytes).
#pragma once

#include "Pattern.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kdr740::run {

// `sent` and `back` from the stream's first byte; none when no single explanation fits
// (a few wrong bytes, or too little to tell).
std::optional<std::string> echoLooksLike(const std::vector<std::uint8_t> &sent,
                                         const std::vector<std::uint8_t> &back,
                                         check::Pattern pattern);

} // namespace kdr740::run
