/*
 * Makes the family "Tahoma" resolve to something of similar width, stopping at the first source
 * that works; the font database needs the GUI application to exist already.
 */
#include "FormFont.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>

namespace kdr740 {

void provideFormFont() {
    const QString family = QStringLiteral("Tahoma");
    if (QFontDatabase::hasFamily(family))
        return;
    for (const char *file :
         {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        if (QFile::exists(QString::fromLatin1(file)))
            QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    }
    // Asked again because the files may be absent or fail to load; only then do the substitutes
    // apply.
    if (!QFontDatabase::hasFamily(family))
        QFont::insertSubstitutions(family, {QStringLiteral("Nimbus Sans"),
                                            QStringLiteral("Liberation Sans"),
                                            QStringLiteral("Noto Sans")});
}

} // namespace kdr740
