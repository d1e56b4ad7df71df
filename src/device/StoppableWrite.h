// A write to an open chip that its caller can cut short, for writers of their own (a
// pattern streamed to the board) that must stop promptly even when the board takes nothing.
#pragma once

#include "d2xx.h"

#include <atomic>
#include <cstdint>

namespace kdr740::device {

// As FT_Write, without its time bound; soon after `stop` turns true it returns FT_OK with
// what went by then.
FT_STATUS writeUnlessStopped(FT_HANDLE handle, const std::uint8_t *buffer, std::uint32_t count,
                             std::uint32_t &written, const std::atomic<bool> &stop);

} // namespace kdr740::device
