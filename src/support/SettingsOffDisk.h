#pragma once

namespace kdr740 {

// Qt keeps state of its own in user settings files (the file dialog its history and last
// folder). The tool writes no file unless asked to, so those settings go where nothing can be
// created; the tool reads and writes no other settings. Call once, before any window.
void keepQtSettingsOffDisk();

} // namespace kdr740
