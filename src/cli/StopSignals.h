// SIGINT, SIGTERM and SIGHUP (a terminal or SSH link gone) as a request to stop: the command
// ends its run cleanly (reception stopped, bit mode reset, chip closed, summary printed) and
// exits with 128 + the signal. A second one ends the program at once, for a stop that takes
// too long, unless the command has said it can take one more (see takeAnother()).
//
// The signals are blocked in every thread and read from a signalfd on the main thread, so
// no blocking call anywhere is cut short by them (EINTR), and a stop is never half-seen.
#pragma once

#include "StopSource.h"

class QSocketNotifier;

namespace kdr740::cli {

class StopSignals : public run::StopSource {
    Q_OBJECT
public:
    // Before any thread starts, so that every thread inherits the blocked signals.
    static void blockInEveryThread();

    // One instance per process, on the main thread, after blockInEveryThread().
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // The first stop signal, or 0; takes in one that is pending, so it is right even before
    // the event loop has run.
    static int receivedSignal();
    // Readable when a stop signal is pending; -1 without an instance.
    static int signalDescriptor();
    // The next signal is told through stopRequested() too, rather than ending the program:
    // for a phase that can itself end quickly when asked (giving up on a reader).
    static void takeAnother();

    int received() const override { return receivedSignal(); }
    int descriptor() const override { return signalDescriptor(); }

private:
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace kdr740::cli
