#include "DisplayCheck.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

// Sets the variables a case names and unsets the others, and puts them all back afterwards.
class Environment {
public:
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
        const char *values[] = {display, wayland, platform};
        for (std::size_t i = 0; i < std::size(values); ++i)
            values[i] ? qputenv(kNames[i], values[i]) : qunsetenv(kNames[i]);
        qputenv("XDG_RUNTIME_DIR", runtimeDir.toLocal8Bit());
    }

private:
    static constexpr const char *kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                             "XDG_RUNTIME_DIR"};
    std::vector<std::optional<QByteArray>> saved_;
};

} // namespace

TEST(DisplayCheck, RefusesOnlyWhenNoDisplayCanBeReached) {
    QTemporaryDir runtimeDir;
    ASSERT_TRUE(runtimeDir.isValid());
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
        {":0", nullptr, nullptr, {}, false},
        {nullptr, "wayland-1", nullptr, {}, false},
        {nullptr, "wayland-1", "xcb", {}, true},
        {nullptr, nullptr, "offscreen", {}, false},
        {nullptr, nullptr, "xcb;offscreen", {}, false},
        {nullptr, nullptr, nullptr, {"-platform", "offscreen"}, false},
        {nullptr, nullptr, "offscreen", {"--platform", "xcb"}, true},
        {nullptr, nullptr, "xcb", {"-display", ":1"}, false},
    };
    for (const auto &c : cases) {
        Environment environment;
        environment.set(c.display, c.wayland, c.platform, runtimeDir.path());
        std::vector<const char *> argv{"kdr740-fifo-term"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const QString reason = kdr740::missingDisplay(int(argv.size()), argv.data());
        EXPECT_EQ(!reason.isEmpty(), c.refused)
            << (c.platform ? c.platform : "(no platform)") << " " << argv.size();
        if (c.refused) {
            EXPECT_FALSE(reason.contains(u'\n'));
        }
    }

    // A Wayland session that left WAYLAND_DISPLAY out still has its default socket.
    Environment environment;
    environment.set(nullptr, nullptr, "wayland", runtimeDir.path());
    QFile socket(runtimeDir.filePath(QStringLiteral("wayland-0")));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    const char *argv[] = {"kdr740-fifo-term"};
    EXPECT_TRUE(kdr740::missingDisplay(1, argv).isEmpty());
}
