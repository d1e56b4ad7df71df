/*
 * Checks that kdr740::missingDisplay returns a reason when no display can be reached and an empty
 * string when one can. Live endpoints back the cases: a listening Unix socket in a temporary
 * runtime directory stands for a Wayland server, and an Xvfb process is the X server. Each case
 * sets the process environment, builds an argument list and makes the call, and a guard object
 * restores the environment before the next case. Both endpoints must be up before the case table
 * is built, because some rows hold the live X display's name.
 */
#include "DisplayCheck.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Sets the variables a case names and unsets the others, and puts them all back afterwards.
class Environment {
public:
    // An unset variable is saved as nullopt, which keeps it apart from one set to an empty value,
    // so the destructor knows whether to put a value back or unset the name.
    Environment() {
        for (const char *name : kNames)
            saved_.push_back(qEnvironmentVariableIsSet(name)
                                 ? std::optional<QByteArray>(qgetenv(name))
                                 : std::nullopt);
    }
    ~Environment() {
        for (std::size_t i = 0; i < std::size(kNames); ++i)
            saved_[i] ? qputenv(kNames[i], *saved_[i]) : qunsetenv(kNames[i]);
    }
    void set(const char *display, const char *wayland, const char *platform,
             const QString &runtimeDir) {
        // These follow the order of the first three entries in kNames. Null unsets a variable,
        // while an empty string sets it to an empty value, and the cases use both.
        const char *values[] = {display, wayland, platform};
        for (std::size_t i = 0; i < std::size(values); ++i)
            values[i] ? qputenv(kNames[i], values[i]) : qunsetenv(kNames[i]);
        // This one is set in every case, so that relative socket names such as wayland-1 are
        // looked up in the test's own directory and not in the session of whoever runs the tests.
        qputenv("XDG_RUNTIME_DIR", runtimeDir.toLocal8Bit());
    }

private:
    // The order is shared with set(), which pairs its values with these names by index.
    // XDG_RUNTIME_DIR stays last because set() handles it apart from the others.
    static constexpr const char *kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                             "XDG_RUNTIME_DIR"};
    // One entry for each name in kNames, at the same index.
    std::vector<std::optional<QByteArray>> saved_;
};

// A socket that takes connections, as a display server's does.
class ListeningSocket {
public:
    explicit ListeningSocket(const QString &path) {
        const QByteArray name = QFile::encodeName(path);
        // Zeroing the whole structure also supplies the terminating null after the path, since
        // memcpy copies the name's bytes alone.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The chain stops at the first call that fails, so bind and listen never see a bad
        // descriptor. Nothing calls accept: a client's connect succeeds once it is queued in the
        // backlog, which is enough to show that the socket is live.
        listening_ =
            fd_ >= 0 &&
            ::bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(fd_, 4) == 0;
    }
    ~ListeningSocket() { ::close(fd_); }
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

// A real X server for the cases that need one to be there.
class VirtualX {
public:
    VirtualX() {
        // With -displayfd 1 the server picks a free display number itself and writes it to its
        // standard output, so the test can't collide with an X server that is already running.
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                               // A reset after each client would refuse the next.
                                               QStringLiteral("-noreset")});
        // The number may arrive in pieces, so this waits until a whole line is there. It also ends
        // when 30 seconds pass without output or the process ends; display_ then stays empty,
        // which the test asserts against.
        while (server_.waitForReadyRead(30000) && !server_.canReadLine()) {
        }
        const QByteArray number = server_.readLine().trimmed();
        if (!number.isEmpty())
            display_ = ":" + number;
    }
    ~VirtualX() {
        // The server has to be gone before the QProcess member is destroyed, so the destructor
        // asks it to stop and gives it up to ten seconds.
        server_.terminate();
        server_.waitForFinished(10000);
    }
    const QByteArray &display() const { return display_; }

private:
    QProcess server_;
    QByteArray display_;
};

} // namespace

TEST(DisplayCheck, RefusesOnlyWhenNoDisplayCanBeReached) {
    QTemporaryDir runtimeDir;
    ASSERT_TRUE(runtimeDir.isValid());
    ListeningSocket wayland(runtimeDir.filePath(QStringLiteral("wayland-1")));
    ASSERT_TRUE(wayland.listening());
    VirtualX x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    // This points into the byte array held by x, so x has to outlive the case table and the loop
    // over it.
    const char *live = x.display().constData();

    // Null leaves a variable unset. The rows with :77 count on no server running under that
    // number. Arguments win over the environment: offscreen in the variable with --platform xcb on
    // the command line is refused, and a live DISPLAY with -display :77 is refused too. A
    // reachable Wayland socket makes up for a dead X display, except where the platform is limited
    // to xcb.
    struct Case {
        const char *display;
        const char *wayland;
        const char *platform;
        std::vector<const char *> arguments;
        bool refused;
    } cases[] = {
        {nullptr, nullptr, nullptr, {}, true},
        {"", "", "", {}, true},
        {nullptr, nullptr, "xcb", {}, true},
        {nullptr, nullptr, "wayland;xcb", {}, true},
        {live, nullptr, nullptr, {}, false},
        {":77", nullptr, nullptr, {}, true},
        {"nonsense", nullptr, nullptr, {}, true},
        {":77", nullptr, "xcb", {}, true},
        {nullptr, "wayland-1", nullptr, {}, false},
        {nullptr, "missing-socket", nullptr, {}, true},
        {nullptr, "/nonexistent/wayland-9", "wayland", {}, true},
        {nullptr, "wayland-1", "xcb", {}, true},
        {":77", "wayland-1", nullptr, {}, false},
        {nullptr, nullptr, "offscreen", {}, false},
        {nullptr, nullptr, "xcb;offscreen", {}, false},
        {nullptr, nullptr, nullptr, {"-platform", "offscreen"}, false},
        {nullptr, nullptr, "offscreen", {"--platform", "xcb"}, true},
        {nullptr, nullptr, "xcb", {"-display", live}, false},
        {live, nullptr, "xcb", {"-display", ":77"}, true},
    };
    for (const auto &c : cases) {
        // Built anew for each case, so its destructor restores the variables at the end of every
        // pass.
        Environment environment;
        environment.set(c.display, c.wayland, c.platform, runtimeDir.path());
        std::vector<const char *> argv{"kdr740-fifo-term"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const QString reason = kdr740::missingDisplay(int(argv.size()), argv.data());
        EXPECT_EQ(!reason.isEmpty(), c.refused)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.platform ? c.platform : "(no platform)") << " " << argv.size() << " "
            << reason.toStdString();
        // A refusal has to be one line with a fixed beginning.
        if (c.refused) {
            EXPECT_TRUE(reason.startsWith(QStringLiteral("no display to show the window on")));
            EXPECT_FALSE(reason.contains(u'\n'));
        }
    }

    // A Wayland session that left WAYLAND_DISPLAY out still has its default socket.
    Environment environment;
    environment.set(nullptr, nullptr, "wayland", runtimeDir.path());
    const char *argv[] = {"kdr740-fifo-term"};
    // The same call is made before and after wayland-0 starts listening, so the socket alone
    // accounts for the changed answer.
    EXPECT_FALSE(kdr740::missingDisplay(1, argv).isEmpty());
    ListeningSocket defaultSocket(runtimeDir.filePath(QStringLiteral("wayland-0")));
    ASSERT_TRUE(defaultSocket.listening());
    EXPECT_TRUE(kdr740::missingDisplay(1, argv).isEmpty());
}
