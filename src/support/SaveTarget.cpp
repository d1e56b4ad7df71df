/*
 * Looks at what stands at a path before a save and puts any objection into words, naming the kind
 * of object found; the path itself is only examined, never opened.
 */
#include "SaveTarget.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace kdr740 {

namespace {

QString kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return QCoreApplication::translate("ViewSaver", "a folder");
    if (S_ISFIFO(mode))
        return QCoreApplication::translate("ViewSaver", "a named pipe");
    if (S_ISCHR(mode))
        return QCoreApplication::translate("ViewSaver", "a character device");
    if (S_ISBLK(mode))
        return QCoreApplication::translate("ViewSaver", "a block device");
    if (S_ISSOCK(mode))
        return QCoreApplication::translate("ViewSaver", "a socket");
    return QCoreApplication::translate("ViewSaver", "not a regular file");
}

} // namespace

QString whyNotSaveTarget(const QString &path) {
    // stat() follows symbolic links, so a link is judged by its target, and a dangling link counts
    // as nothing there.
    struct stat info {};
    // Not there (or not reachable): the save itself says what is wrong, if anything.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return QString();
    // Both texts go in with one arg() call, so a "%2" within the path itself is not taken for a
    // placeholder.
    return QCoreApplication::translate("ViewSaver",
                                       "%1 is %2, and only a regular file is ever replaced")
        .arg(QDir::toNativeSeparators(path), kindOf(info.st_mode));
}

} // namespace kdr740
