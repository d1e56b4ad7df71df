/*
 * Builds and runs a save dialog that names and draws files by their extension. askSavePath() gets
 * the dialog from makeSaveDialog(), which installs the icon provider, and returns the chosen path
 * or an empty string.
 */
#include "SaveDialog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMimeDatabase>

namespace kdr740 {

namespace {

// MatchExtension goes by the name alone, without opening the file.
QMimeType typeByName(const QFileInfo &info) {
    return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
}

} // namespace

QIcon NameOnlyIconProvider::icon(const QFileInfo &info) const {
    if (info.isDir())
        return icon(QAbstractFileIconProvider::Folder);
    const QMimeType type = typeByName(info);
    const QIcon fallback = icon(QAbstractFileIconProvider::File);
    // Tries the exact icon, then the generic one, then the plain file icon: for notes.txt that is
    // text-plain, then text-x-generic.
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), fallback));
}

QString NameOnlyIconProvider::type(const QFileInfo &info) const {
    if (info.isDir())
        return QCoreApplication::translate("QAbstractFileIconProvider", "Folder");
    return typeByName(info).comment();
}

std::unique_ptr<QFileDialog> makeSaveDialog(QWidget *parent, const QString &title,
                                            const QString &suggested, const QString &filters) {
    auto dialog = std::make_unique<QFileDialog>(parent, title, suggested, filters);
    // Qt's own dialog, so the icon provider below is the one in use.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The dialog does not take ownership of the provider, so a static one outlives each dialog
    // that uses it.
    static NameOnlyIconProvider provider;
    dialog->setIconProvider(&provider);
    dialog->selectFile(suggested);
    return dialog;
}

QString askSavePath(QWidget *parent, const QString &title, const QString &suggested,
                    const QString &filters) {
    const std::unique_ptr<QFileDialog> dialog = makeSaveDialog(parent, title, suggested, filters);
    // The empty check also guards constFirst(), which needs at least one entry.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    return dialog->selectedFiles().constFirst();
}

} // namespace kdr740
