/*
 * Records a failed step with its errno, then later turns the record into a sentence for the
 * operator. The errno picks the wording, and for some codes the step and the present state of the
 * disk decide too. What has no wording of its own falls back to the system's text. The disk is
 * looked at when the reason is asked for, so that should happen soon after the failure.
 */
#include "WriteFailure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace kdr740 {

WriteFailure writeFailure(WriteStep step, int error, const QString &systemText) {
    // A text given by the caller wins over strerror(). With error 0 and no text it stays empty,
    // and writeFailureReason() then says that no reason was given.
    return {step, error,
            systemText.isEmpty() && error ? QString::fromLocal8Bit(std::strerror(error))
                                          : systemText};
}

QString writeFailureReason(const QString &path, const WriteFailure &failure) {
    // A bare file name is resolved against the working directory, so the message still names a
    // full folder.
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    switch (failure.error) {
    case ENOSPC:
    case EDQUOT:
        return QCoreApplication::translate("ViewSaver", "the disk is full");
    case EACCES:
    case EPERM:
        // Replacing needs only the folder's permission; a file that still refuses it is
        // protected itself (immutable, append-only).
        if (failure.step == WriteStep::Commit && QFileInfo::exists(path))
            return QCoreApplication::translate("ViewSaver", "%1 may not be replaced")
                .arg(QDir::toNativeSeparators(path));
        // Also reached at the commit step when no file of that name exists: there is then nothing
        // to replace, so the folder is named.
        return QCoreApplication::translate("ViewSaver", "no permission to write in %1").arg(folder);
    case EROFS:
        return QCoreApplication::translate("ViewSaver", "%1 is on a read-only disk").arg(folder);
    case EISDIR:
        return QCoreApplication::translate("ViewSaver", "%1 is a folder")
            .arg(QDir::toNativeSeparators(path));
    case ENXIO:
        // A named pipe is opened without waiting, so that nobody waits for ever on it.
        if (failure.step == WriteStep::Open)
            return QCoreApplication::translate("ViewSaver",
                                               "nothing reads the named pipe %1 (start its "
                                               "reader first)")
                .arg(QDir::toNativeSeparators(path));
        // From a later step this code says nothing about a missing reader, so the system's text is
        // used.
        break;
    case ENOENT:
        // ENOENT blames the folder only if it is really absent; otherwise the system's text
        // stands.
        if (failure.step == WriteStep::Open && !QFileInfo(folder).isDir())
            return QCoreApplication::translate("ViewSaver", "the folder %1 does not exist")
                .arg(folder);
        break;
    default:
        break;
    }
    return failure.systemText.isEmpty()
               ? QCoreApplication::translate("ViewSaver", "the system gave no reason")
               : failure.systemText;
}

} // namespace kdr740
