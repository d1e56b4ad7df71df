// Whether the window can reach a display at all, checked before the toolkit starts: Qt ends
// the process inside its constructor when its display server is not there.
#pragma once

#include <QString>

namespace kdr740 {

// Why no window could be shown with these arguments and this environment, or an empty text
// when a display is there: X11 is connected to, a Wayland socket is tried. Only the X11 and Wayland
// platforms are judged; any other (offscreen, vnc, eglfs, ...) is left to Qt.
QString missingDisplay(int argc, const char *const *argv);

} // namespace kdr740
