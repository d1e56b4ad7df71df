// The one line that tells a user why the chip would not open and what to do about it, for
// the failures a user can fix.
#pragma once

#include <string>

namespace kdr740::device {

// For the last failed open on this thread: no permission or a busy chip; empty otherwise.
std::string whyOpenFailed();

} // namespace kdr740::device
