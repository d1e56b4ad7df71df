// One value of an INI file, read the way Windows private-profile files are read: section and
// key names match regardless of case, blanks around names and value are dropped, a value in
// matching quotes loses them, the first match wins, and a missing file, section or key gives
// the default. Files may be UTF-8 or Shift-JIS.
#pragma once

#include <QString>

namespace kdr740 {

QString readProfileString(const QString &path, const QString &section, const QString &key,
                          const QString &defaultValue);

} // namespace kdr740
