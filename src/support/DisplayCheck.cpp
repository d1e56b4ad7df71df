#include "DisplayCheck.h"

#include <QByteArrayList>
#include <QFileInfo>

namespace kdr740 {

namespace {

bool isSet(const char *name) {
    return !qEnvironmentVariableIsEmpty(name);
}

// Qt's own order: the -platform argument, then QT_QPA_PLATFORM, then its default.
QByteArray requestedPlatform(int argc, const char *const *argv) {
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-platform" || arg == "--platform")
            platform = argv[i + 1];
    }
    return platform;
}

bool hasArgument(int argc, const char *const *argv, const char *name) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == name || arg == QByteArray("-") + name)
            return true;
    }
    return false;
}

bool x11Reachable(int argc, const char *const *argv) {
    return isSet("DISPLAY") || hasArgument(argc, argv, "-display");
}

// Without WAYLAND_DISPLAY, Wayland clients try the default socket.
bool waylandReachable() {
    if (isSet("WAYLAND_DISPLAY"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/wayland-0"));
}

} // namespace

QString missingDisplay(int argc, const char *const *argv) {
    QByteArrayList candidates = requestedPlatform(argc, argv).split(';');
    candidates.removeAll(QByteArray());
    if (candidates.isEmpty())
        candidates = {"xcb", "wayland"};
    for (const QByteArray &candidate : candidates) {
        const qsizetype options = candidate.indexOf(':');
        const QByteArray name = (options < 0 ? candidate : candidate.first(options)).trimmed();
        if (name == "xcb") {
            if (x11Reachable(argc, argv))
                return QString();
        } else if (name.startsWith("wayland")) {
            if (waylandReachable())
                return QString();
        } else {
            return QString();
        }
    }
    return QStringLiteral("no display to show the window on: neither DISPLAY nor "
                          "WAYLAND_DISPLAY is set; start it from a desktop session");
}

} // namespace kdr740
