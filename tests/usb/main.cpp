// The tests talk to fake chips through umockdev's preload library, which must be loaded
// before anything else: when it is missing, run this program again with it.
#include <gtest/gtest.h>

#ifdef KDR740_WITH_QAPPLICATION
#include <QApplication>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *kPreload = "libumockdev-preload.so.0";

void prepend(const char *variable, const std::string &value, char separator) {
    const char *old = std::getenv(variable);
    std::string combined = old && *old ? value + separator + old : value;
    setenv(variable, combined.c_str(), 1);
}

} // namespace

// Read by ThreadSanitizer builds only; all three are inside uninstrumented libraries.
// - umockdev's worker thread reads what the testbed set up on the main thread, handed over
//   through GLib primitives ThreadSanitizer cannot see. No code of ours runs under these
//   frames but the emulator's handlers, which keep their state under their own mutex.
// - libusb's synchronous calls (libftdi's control requests, our bulk writes) learn that
//   their transfer completed from a plain int set by whichever thread handled the event,
//   then free the transfer; ThreadSanitizer sees no ordering between the two threads.
extern "C" const char *__tsan_default_suppressions() {
    return "race:libumockdev.so\n"
           "race:libglib-2.0.so\n"
           "race:libusb_free_transfer\n";
}

int main(int argc, char **argv) {
    const char *preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload")) {
        prepend("LD_PRELOAD", kPreload, ':');
        // The preload library comes before ASan's runtime; that is fine here.
        prepend("ASAN_OPTIONS", "verify_asan_link_order=0", ':');
        execv("/proc/self/exe", argv);
        std::perror("running again under umockdev");
        return 1;
    }
#ifdef KDR740_WITH_QAPPLICATION
    QApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
