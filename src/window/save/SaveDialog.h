// The file dialog of the tool's save commands: Qt's own dialog, whose icons and file types
// come from file names alone. Reading a listed file to guess its type would hold the window
// for as long as that read blocks (a stalled network or FUSE mount, /proc/kmsg).
#pragma once

#include <QFileIconProvider>
#include <QString>

#include <memory>

class QFileDialog;
class QWidget;

namespace kdr740 {

class NameOnlyIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo &info) const override;
    QString type(const QFileInfo &info) const override;
};

// A save dialog that starts at `suggested` and asks before it replaces a file.
std::unique_ptr<QFileDialog> makeSaveDialog(QWidget *parent, const QString &title,
                                            const QString &suggested, const QString &filters);

// Runs that dialog; empty when the operator cancels.
QString askSavePath(QWidget *parent, const QString &title, const QString &suggested,
                    const QString &filters);

} // namespace kdr740
