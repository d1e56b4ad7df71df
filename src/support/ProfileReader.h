// One value of an INI file, read the way Windows private-profile files are read: lines end at
// LF whatever their length, ';' starts a comment line, section and key names match regardless
// of case, blanks around names and value are dropped, a value in one pair of matching quotes
// loses them, only the first section of the name is searched and its first entry of the key
// wins, and a missing file, section or key gives the default. Entries are `key=value` only.
// Values may be UTF-8 or Shift-JIS.
//
// The file is outside input: anything but a regular file (a named pipe, a device, a folder)
// counts as missing and is never waited on, at most kProfileReadLimit bytes are read, and a
// NUL byte ends the line it stands in.
#pragma once

#include <QString>

namespace kdr740 {

inline constexpr qsizetype kProfileReadLimit = qsizetype(1) << 20;

QString readProfileString(const QString &path, const QString &section, const QString &key,
                          const QString &defaultValue);

} // namespace kdr740
