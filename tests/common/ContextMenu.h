// Opens a view's context menu as a right click does and picks one entry.
#pragma once

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

// Picks `entry` (when offered and enabled); returns the entries the menu offered, without the
// shortcut that the standard menu writes behind a tab.
inline QStringList pickFromContextMenu(QWidget *viewport, const QString &entry) {
    auto offered = std::make_shared<QStringList>();
    QTimer::singleShot(0, viewport, [offered, entry] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *picked = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                continue;
            *offered << action->text().section(u'\t', 0, 0);
            if (offered->last() == entry && action->isEnabled())
                picked = action;
        }
        menu->close();
        if (picked)
            picked->trigger();
    });
    const QPoint at(10, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    QCoreApplication::processEvents();
    return *offered;
}
