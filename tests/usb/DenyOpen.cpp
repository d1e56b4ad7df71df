// Stands in front of libc's (and umockdev's) open() so a test can refuse a device node
// the way the kernel does for a user without write access. Root ignores file modes, so
// chmod on the testbed's node would not do.
#include "FakeFtdi.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

std::mutex deniedMutex;
std::set<std::string> denied;

bool isDenied(const char *path) {
    // Only device nodes are ever denied. Every other open passes without touching the shared
    // set: ThreadSanitizer's own symbolizer opens files from inside a report, where a locked
    // read of the set looks like a race and the nested report deadlocks the process.
    if (!path || std::strncmp(path, "/dev/", 5) != 0)
        return false;
    std::lock_guard lock(deniedMutex);
    return path && denied.count(path) > 0;
}

template <typename Function> Function next(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace kdr740::testing {

void denyOpen(const std::string &devnode) {
    std::lock_guard lock(deniedMutex);
    denied.insert(devnode);
}

void allowAllOpens() {
    std::lock_guard lock(deniedMutex);
    denied.clear();
}

} // namespace kdr740::testing

extern "C" {

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (isDenied(path)) {
        errno = EACCES;
        return -1;
    }
    static auto real = next<int (*)(const char *, int, ...)>("open");
    return real(path, flags, mode);
}

// What glibc's fortified open() calls when the flags are not known at compile time;
// libusb opens device nodes this way.
int __open_2(const char *path, int flags) {
    if (isDenied(path)) {
        errno = EACCES;
        return -1;
    }
    static auto real = next<int (*)(const char *, int)>("__open_2");
    return real(path, flags);
}
}
