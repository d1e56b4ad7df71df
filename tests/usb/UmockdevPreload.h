// Emulated chips are served through umockdev's preload library, which must be loaded before
// anything else: when it is missing, the program runs itself again with it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace kdr740::testing {

// Returns once the library is loaded; otherwise replaces the process with itself under the
// library, or returns false when it cannot.
inline bool runUnderUmockdev(char **argv) {
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "libumockdev-preload"))
        return true;
    auto prepend = [](const char *variable, const std::string &value, char separator) {
        const char *old = std::getenv(variable);
        const std::string combined = old && *old ? value + separator + old : value;
        setenv(variable, combined.c_str(), 1);
    };
    prepend("LD_PRELOAD", "libumockdev-preload.so.0", ':');
    // The preload library comes before ASan's runtime; that is fine here.
    prepend("ASAN_OPTIONS", "verify_asan_link_order=0", ':');
    execv("/proc/self/exe", argv);
    std::perror("running again under umockdev");
    return false;
}

} // namespace kdr740::testing
