/*
 * Goes through the platforms Qt would be asked for, in order, and stops with an empty text at the
 * first that answers or that it does not judge. The platform list and the X display name are taken
 * from arguments and environment, then each X11 or Wayland candidate is probed with a real
 * connection that is closed again at once. Only when every candidate fails is a message built from
 * the names that were set. Nothing here needs a running Qt application.
 */
#include "DisplayCheck.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace kdr740 {

namespace {

bool isSet(const char *name) {
    return !qEnvironmentVariableIsEmpty(name);
}

// Qt's own order: the -platform argument, then QT_QPA_PLATFORM, then its default.
QByteArray requestedPlatform(int argc, const char *const *argv) {
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // Stops one short of the end because the flag needs a value after it: a trailing "-platform"
    // is ignored. The scan goes on after a match, so the last of several wins.
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-platform" || arg == "--platform")
            platform = argv[i + 1];
    }
    return platform;
}

// The value of a "-display NAME" argument, else DISPLAY.
QByteArray x11DisplayName(int argc, const char *const *argv) {
    QByteArray name = qgetenv("DISPLAY");
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-display" || arg == "--display")
            name = argv[i + 1];
    }
    return name;
}

// Connects as Qt's X11 platform would; a name that is malformed or names no server fails.
bool x11Reachable(const QByteArray &name) {
    if (name.isEmpty())
        return false;
    // xcb_connect() returns an object even when it fails, so the error is asked for separately and
    // the object is released either way.
    xcb_connection_t *connection = xcb_connect(name.constData(), nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

// WAYLAND_DISPLAY names a socket in XDG_RUNTIME_DIR, or an absolute path; unset, clients try
// "wayland-0".
QString waylandSocket() {
    QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = QStringLiteral("wayland-0");
    if (QDir::isAbsolutePath(name))
        return name;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Without a runtime folder a relative name leads nowhere; the empty result makes
    // waylandReachable() fail before it opens a socket.
    return runtime.isEmpty() ? QString() : runtime + u'/' + name;
}

bool waylandReachable() {
    const QByteArray path = QFile::encodeName(waylandSocket());
    sockaddr_un address{};
    // A path as long as sun_path is refused too, which leaves at least one zero byte of the
    // cleared address to end the copied path.
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool reachable =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return reachable;
}

QString describeMissing(const QByteArray &x11Name) {
    if (x11Name.isEmpty() && !isSet("WAYLAND_DISPLAY"))
        return QStringLiteral("no display to show the window on: neither DISPLAY nor "
                              "WAYLAND_DISPLAY is set; start it from a desktop session");
    QStringList tried;
    if (!x11Name.isEmpty())
        tried << QStringLiteral("X display \"%1\"").arg(QString::fromLocal8Bit(x11Name));
    if (isSet("WAYLAND_DISPLAY"))
        tried << QStringLiteral("Wayland display \"%1\"").arg(waylandSocket());
    return QStringLiteral("no display to show the window on: cannot connect to %1; start it "
                          "from a desktop session")
        .arg(tried.join(QStringLiteral(" or ")));
}

} // namespace

QString missingDisplay(int argc, const char *const *argv) {
    QByteArrayList candidates = requestedPlatform(argc, argv).split(';');
    // Splitting an empty setting gives one empty entry, not none. Dropping the empties lets both
    // "" and ";" fall back to the default pair below.
    candidates.removeAll(QByteArray());
    if (candidates.isEmpty())
        candidates = {"xcb", "wayland"};
    const QByteArray x11Name = x11DisplayName(argc, argv);
    for (const QByteArray &candidate : candidates) {
        // A candidate may carry options after a colon: "xcb:name=value" is judged as "xcb".
        const qsizetype options = candidate.indexOf(':');
        const QByteArray name = (options < 0 ? candidate : candidate.first(options)).trimmed();
        if (name == "xcb") {
            if (x11Reachable(x11Name))
                return QString();
        } else if (name.startsWith("wayland")) {
            if (waylandReachable())
                return QString();
        } else {
            // A platform not judged here ends the search at once, even if earlier candidates
            // failed: "xcb;offscreen" without an X server gives no complaint.
            return QString();
        }
    }
    // One line: the name may hold anything.
    return describeMissing(x11Name).simplified();
}

} // namespace kdr740
