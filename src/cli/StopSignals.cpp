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

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Takes in every pending stop signal; the second one ends the program.
void takePending() {
    signalfd_siginfo info;
    while (signalFd >= 0 && ::read(signalFd, &info, sizeof info) == sizeof info) {
        const int number = static_cast<int>(info.ssi_signo);
        if (firstSignal != 0)
            ::_exit(128 + number);
        firstSignal = number;
    }
}

} // namespace

void StopSignals::blockInEveryThread() {
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(QObject *parent) : QObject(parent) {
    const sigset_t set = stopSet();
    signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0)
        qFatal("signalfd: %s", std::strerror(errno));
    notifier_ = new QSocketNotifier(signalFd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        const int before = firstSignal;
        takePending();
        if (before == 0 && firstSignal != 0)
            emit stopRequested(firstSignal);
    });
}

StopSignals::~StopSignals() {
    delete notifier_;
    ::close(signalFd);
    signalFd = -1;
}

int StopSignals::received() {
    takePending();
    return firstSignal;
}

int StopSignals::descriptor() {
    return signalFd;
}

} // namespace kdr740::cli
