/*
 * Reads blocked stop signals from a descriptor and turns them into a request to stop. The state is
 * shared by the whole process, so the static functions work without an instance at hand. Both the
 * notifier and receivedSignal() drain the descriptor through takePending().
 */
#include "StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kdr740::cli {

namespace {

int signalFd = -1;
int firstSignal = 0;
bool anotherTaken = false;

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Takes in every pending stop signal; the second one ends the program unless it is taken.
// True when one that was taken came.
bool takePending() {
    signalfd_siginfo info;
    bool came = false;
    // The descriptor does not block, so the read fails once nothing is pending and the loop ends.
    while (signalFd >= 0 && ::read(signalFd, &info, sizeof info) == sizeof info) {
        const int number = static_cast<int>(info.ssi_signo);
        came = true;
        // The first signal is kept for good: SIGINT (2) followed by SIGTERM (15) exits with 143
        // unless another is taken.
        if (firstSignal == 0) {
            firstSignal = number;
        } else if (anotherTaken) {
            anotherTaken = false;
        } else {
            ::_exit(128 + number);
        }
    }
    return came;
}

} // namespace

void StopSignals::blockInEveryThread() {
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(QObject *parent) : run::StopSource(parent) {
    const sigset_t set = stopSet();
    signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0)
        qFatal("signalfd: %s", std::strerror(errno));
    notifier_ = new QSocketNotifier(signalFd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        if (takePending())
            emit stopRequested(firstSignal);
    });
}

StopSignals::~StopSignals() {
    // The notifier goes first, so that it never watches a closed descriptor.
    delete notifier_;
    ::close(signalFd);
    signalFd = -1;
}

int StopSignals::receivedSignal() {
    // A signal drained here is not announced by stopRequested(), so the caller must act on the
    // result.
    takePending();
    return firstSignal;
}

void StopSignals::takeAnother() {
    anotherTaken = true;
}

int StopSignals::signalDescriptor() {
    return signalFd;
}

} // namespace kdr740::cli
