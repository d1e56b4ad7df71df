/*
 * Points both user-scope formats at a path below /dev/null, which is no folder, so no settings
 * file can be created there.
 */
#include "SettingsOffDisk.h"

#include <QSettings>

namespace kdr740 {

void keepQtSettingsOffDisk() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
}

} // namespace kdr740
