// The tests talk to fake chips through umockdev's preload library.
#include "UmockdevPreload.h"

#include <gtest/gtest.h>

#ifdef KDR740_WITH_QAPPLICATION
#include <QApplication>
#endif
#ifdef KDR740_WITH_QCOREAPPLICATION
#include <QCoreApplication>
#endif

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
    if (!kdr740::testing::runUnderUmockdev(argv))
        return 1;
#ifdef KDR740_WITH_QAPPLICATION
    QApplication app(argc, argv);
#endif
#ifdef KDR740_WITH_QCOREAPPLICATION
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
