// What a command's exit status says, for scripts.
#pragma once

#include "RunEnvelope.h"

namespace kdr740::cli {

using report::kExitFail;
using report::kExitPass;
inline constexpr int kExitUsage = 2;
// The board could not be opened, or failed on the way.
inline constexpr int kExitBoard = 3;

// After a stop signal, as a shell reports a program ended by it.
inline constexpr int exitAfterSignal(int signalNumber) {
    return 128 + signalNumber;
}

} // namespace kdr740::cli
