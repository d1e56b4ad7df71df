#include "HandOver.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

HandOverChannel::HandOverChannel(Server server, QObject *parent)
    : QObject(parent), server_(std::move(server)) {
    eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (eventFd_ < 0)
        qFatal("eventfd: %s", strerror(errno));
    notifier_ = new QSocketNotifier(eventFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &HandOverChannel::serve);
}

HandOverChannel::~HandOverChannel() {
    delete notifier_;
    ::close(eventFd_);
}

void HandOverChannel::wake() {
    const std::uint64_t one = 1;
    while (::write(eventFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void HandOverChannel::deliver(RecvHandOver &change) {
    std::unique_lock lock(mutex_);
    pending_ = &change;
    lock.unlock();
    wake();
    lock.lock();
    served_.wait(lock, [this] { return pending_ == nullptr; });
}

void HandOverChannel::markEnded() {
    // Woken under the lock: once the UI sees the end, the worker is done with the eventfd.
    std::lock_guard lock(mutex_);
    ended_ = true;
    wake();
}

bool HandOverChannel::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

void HandOverChannel::retry() {
    serve();
}

void HandOverChannel::serve() {
    std::uint64_t count = 0;
    while (::read(eventFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    RecvHandOver *change = nullptr;
    bool endedNow = false;
    {
        std::lock_guard lock(mutex_);
        change = pending_;
        endedNow = ended_ && !endAnnounced_;
        endAnnounced_ = endAnnounced_ || endedNow;
    }
    if (change) {
        // The worker waits, so the change is ours until we let it go.
        if (server_(*change)) {
            std::lock_guard lock(mutex_);
            pending_ = nullptr;
            served_.notify_all();
        }
    }
    if (endedNow)
        emit workerEnded();
}
