// A save writes a new file beside the chosen one and renames it over the old. Only a regular
// file may be replaced so: a named pipe, a device or a socket of that name would become a
// regular file. Such a path is refused and left as it is.
#pragma once

#include <QString>

namespace kdr740 {

// Empty when a save may go to `path`: nothing is there yet, or a regular file (also behind a
// symbolic link). Otherwise why not, in words for the operator.
QString whyNotSaveTarget(const QString &path);

} // namespace kdr740
