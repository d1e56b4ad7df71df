// Tells the user, once per chip and process, that a chip is there but the USB device
// node is not writable, and how to fix it.
#pragma once

#include "ChipPath.h"

namespace kdr740::device::usb {

inline constexpr const char *kUdevRulesFile = "60-kdr740-fifo-term.rules";

void reportNoPermission(const ChipPath &path);

} // namespace kdr740::device::usb
