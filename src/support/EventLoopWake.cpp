/*
 * Carries wake-ups through an eventfd counter: wake() adds one, and the notifier's handler reads
 * it back to zero before calling the callback.
 */
#include "EventLoopWake.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

EventLoopWake::EventLoopWake(std::function<void()> woken) {
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0)
        qFatal("eventfd: %s", std::strerror(errno));
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this, woken = std::move(woken)] {
                         // One read takes all pending wake-ups, so several may give a single call.
                         // Reading first means a wake() during woken() triggers another round
                         // instead of being lost.
                         std::uint64_t count = 0;
                         while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
                         }
                         woken();
                     });
}

EventLoopWake::~EventLoopWake() {
    // The notifier goes first, while the descriptor it watches is still open.
    notifier_.reset();
    ::close(fd_);
}

void EventLoopWake::wake() {
    const std::uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}
