#pragma once

namespace kdr740 {

// The window is laid out in pixels for Tahoma 8 pt. Where Tahoma is not installed, take the
// metric twin that Wine ships, else a narrow sans, so captions fit their controls.
void provideFormFont();

} // namespace kdr740
