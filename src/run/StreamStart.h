// Where a run's own stream starts in its pattern: somewhere new every run, so that bytes
// from an earlier run (a board that replays, a buffer not flushed) cannot pass as its echo.
#pragma once

#include "Pattern.h"

#include <cstdint>

namespace kdr740::run {

// A counter's first word or a PRBS register's first state, as PatternSource takes it;
// 0 for Pattern::None.
std::uint64_t freshStart(check::Pattern pattern);

} // namespace kdr740::run
