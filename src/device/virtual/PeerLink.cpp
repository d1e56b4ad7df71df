/*
 * Connects to a board emulator over a unix or loopback TCP socket and carries bytes both ways.
 * parsePeerAddress() turns text into an address; PeerLink::connect() opens the socket within a
 * time limit and hands it to a PeerLink. From then on a reader thread moves what arrives into the
 * LinkInbox, while send() writes on the caller's thread. A failed send shuts the socket down, and
 * a failed read hangs the inbox up. stop() closes the inbox, shuts the socket down and joins the
 * reader, and the descriptor is closed only after that.
 */
#include "PeerLink.h"

#include "Printable.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kdr740::device {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// How often a send the emulator holds looks whether its writer wants to stop.
constexpr long long kStopLookMs = 20;

bool isLoopbackHost(const std::string &host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool parsePort(const std::string &text, std::uint16_t &port) {
    unsigned value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // `ptr` short of the end turns down trailing text such as "80x"; a number too big for
    // `unsigned` comes back in `ec`.
    if (text.empty() || ec != std::errc() || ptr != end || value == 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool parseTcp(const std::string &rest, PeerAddress &out, std::string &error) {
    // The last colon, since an IPv6 host has its own: "[::1]:5000" splits into "[::1]" and 5000,
    // and the brackets go next.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        error = "tcp peer needs HOST:PORT";
        return false;
    }
    std::string host = rest.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (!isLoopbackHost(host)) {
        error = "tcp peer must be a loopback address (127.x.x.x or ::1), not \"" + printable(host) +
                "\"";
        return false;
    }
    if (!parsePort(rest.substr(colon + 1), out.port)) {
        error = "tcp peer port must be 1 to 65535";
        return false;
    }
    out.kind = PeerAddress::Kind::Tcp;
    out.host = host;
    return true;
}

std::string systemError(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// How often a connect that a unix listener's full backlog turns away is tried again.
constexpr std::chrono::milliseconds kConnectRetry{20};

// Whether `cancelFd` became readable within `wait`, or `wait` ran out first.
bool cancelledWithin(int cancelFd, std::chrono::milliseconds wait) {
    pollfd cancel{cancelFd, POLLIN, 0};
    const int waitMs = static_cast<int>(std::max<long long>(wait.count(), 0));
    // A negative `cancelFd` means nothing can cancel; poll() without descriptors just sleeps.
    if (cancelFd < 0) {
        ::poll(nullptr, 0, waitMs);
        return false;
    }
    return ::poll(&cancel, 1, waitMs) > 0;
}

// Connects a socket without ever blocking in connect(), so that a connect nobody answers
// (a listener whose backlog is full) ends after `stallLimit`, or at once when `cancelFd`
// becomes readable. The socket blocks again afterwards.
int connectBounded(int family, const sockaddr *address, socklen_t length,
                   std::chrono::milliseconds stallLimit, int cancelFd, std::string &error) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = systemError("socket");
        return -1;
    }
    // One deadline for all tries. The time left is rounded up, so 0.4 ms polls for 1 ms instead of
    // spinning at 0.
    const auto deadline = std::chrono::steady_clock::now() + stallLimit;
    auto left = [&deadline] {
        return std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                            std::chrono::steady_clock::now());
    };
    // `why` is built before the lambda runs, so its errno text is taken before close() can change
    // errno.
    auto fail = [fd, &error](std::string why) {
        error = std::move(why);
        ::close(fd);
        return -1;
    };
    const std::string noAnswer =
        "connect: no answer within " + std::to_string(stallLimit.count()) + " ms";
    const std::string cancelled = "connect: cancelled";
    for (;;) {
        if (::connect(fd, address, length) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            // A unix listener's backlog is full: nothing tells when it has room again.
            if (left().count() <= 0)
                return fail(noAnswer);
            // Cut to the time left: with 15 ms to go it waits 15, not 20.
            if (cancelledWithin(cancelFd, std::min(left(), kConnectRetry)))
                return fail(cancelled);
            continue;
        }
        if (errno != EINPROGRESS && errno != EALREADY)
            return fail(systemError("connect"));
        // TCP: the handshake goes on; the socket turns writable when it is over.
        pollfd watched[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
        int ready = 0;
        // The time left is worked out anew after a signal, so interruptions do not stretch the
        // limit. Without a `cancelFd`, `watched[1]` is not polled and its `revents` stays 0.
        do {
            ready = ::poll(watched, cancelFd >= 0 ? 2 : 1,
                           static_cast<int>(std::max<long long>(left().count(), 0)));
        } while (ready < 0 && errno == EINTR);
        if (ready > 0 && watched[1].revents != 0)
            return fail(cancelled);
        if (ready == 0)
            return fail(noAnswer);
        // A refused handshake makes the socket writable too; SO_ERROR tells it from a finished
        // one.
        int status = 0;
        socklen_t size = sizeof status;
        if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &size) != 0)
            return fail(systemError("connect"));
        if (status != 0) {
            errno = status;
            return fail(systemError("connect"));
        }
        break;
    }
    // The reader relies on recv() blocking; send() asks not to wait call by call.
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return fail(systemError("fcntl"));
    return fd;
}

int connectUnix(const std::string &path, std::chrono::milliseconds stallLimit, int cancelFd,
                std::string &error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // `path` must be shorter than `sun_path`, as parsePeerAddress() sees to; the zeroed rest ends
    // the string.
    std::memcpy(addr.sun_path, path.data(), path.size());
    return connectBounded(AF_UNIX, reinterpret_cast<const sockaddr *>(&addr), sizeof addr,
                          stallLimit, cancelFd, error);
}

int connectTcp(const std::string &host, std::uint16_t port, std::chrono::milliseconds stallLimit,
               int cancelFd, std::string &error) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        error = "bad address";
        return -1;
    }
    return connectBounded(storage.ss_family, reinterpret_cast<const sockaddr *>(&storage), length,
                          stallLimit, cancelFd, error);
}

} // namespace

bool parsePeerAddress(const std::string &text, PeerAddress &out, std::string &error) {
    out = PeerAddress{};
    if (text == "loopback")
        return true;
    if (text.starts_with("unix:")) {
        out.path = text.substr(5);
        // One byte is kept for the closing zero.
        if (out.path.empty() || out.path.size() >= sizeof(sockaddr_un{}.sun_path)) {
            error = "unix peer path must be 1 to 107 bytes long";
            return false;
        }
        out.kind = PeerAddress::Kind::Unix;
        return true;
    }
    if (text.starts_with("tcp:"))
        return parseTcp(text.substr(4), out, error);
    error = "peer must be loopback, unix:PATH or tcp:127.0.0.1:PORT";
    return false;
}

std::unique_ptr<PeerLink> PeerLink::connect(const PeerAddress &address,
                                            std::shared_ptr<LinkInbox> received,
                                            std::chrono::milliseconds stallLimit, int cancelFd,
                                            std::string &error) {
    int fd = -1;
    // The TCP host is checked again, as a PeerAddress need not have come through
    // parsePeerAddress().
    if (address.kind == PeerAddress::Kind::Unix)
        fd = connectUnix(address.path, stallLimit, cancelFd, error);
    else if (address.kind == PeerAddress::Kind::Tcp && isLoopbackHost(address.host))
        fd = connectTcp(address.host, address.port, stallLimit, cancelFd, error);
    else
        error = "not a socket peer";
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<PeerLink>(new PeerLink(fd, std::move(received), stallLimit));
}

PeerLink::PeerLink(int fd, std::shared_ptr<LinkInbox> received,
                   std::chrono::milliseconds stallLimit)
    : fd_(fd), stallLimit_(stallLimit), received_(std::move(received)) {
    reader_ = std::thread([this] { readLoop(); });
}

PeerLink::~PeerLink() {
    // The reader must be gone before the close, or its recv() could hit a descriptor number
    // already given to something else.
    stop();
    ::close(fd_);
}

bool PeerLink::send(const std::uint8_t *bytes, std::size_t count, const std::atomic<bool> *stop,
                    std::size_t &sent) {
    sent = 0;
    // The whole write, not each wait for progress, is bounded: an emulator that takes a
    // little now and then would otherwise hold the caller for as long as it likes. A writer
    // that can stop sets its own bound.
    const auto deadline =
        std::chrono::steady_clock::now() + (stop ? std::chrono::hours(24 * 365) : stallLimit_);
    while (sent < count) {
        if (broken_)
            return false;
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE.
        // MSG_DONTWAIT keeps the blocking socket from holding the call beyond the deadline.
        const ssize_t n = ::send(fd_, bytes + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left.count() > 0) {
            // True with `sent` below `count`: the writer stopped, the link still stands. Looked at
            // only when the socket takes nothing more.
            if (stop && stop->load())
                return true;
            pollfd writable{fd_, POLLOUT, 0};
            ::poll(&writable, 1, static_cast<int>(std::min<long long>(left.count(), kStopLookMs)));
            continue;
        }
        // Out of time or a real error. Part of the write may be gone already; `sent` tells how
        // much.
        hangUp();
        return false;
    }
    // A hang-up during the last send still makes it false.
    return !broken_;
}

void PeerLink::hangUp() {
    broken_ = true;
    // The reader still takes what the socket holds, then sees the end.
    ::shutdown(fd_, SHUT_RDWR);
}

void PeerLink::stop() {
    // A second caller waits here for the join and then finds nothing to do. The reader itself must
    // not call this, as it cannot join itself.
    std::lock_guard lock(stopMutex_);
    if (!reader_.joinable())
        return;
    // Wakes the reader whether it waits for room or blocks in recv().
    received_->close();
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
}

void PeerLink::readLoop() {
    std::uint8_t buffer[kReadChunk];
    // Waiting before each recv() leaves unread data in the socket, which in time holds the
    // emulator back. One chunk may overshoot the bound by up to 64 KiB less a byte.
    while (received_->waitForRoom()) {
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got > 0) {
            received_->push(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            // End of stream and errors alike: queued bytes stay readable. After stop() has closed
            // the inbox this changes nothing.
            received_->hangUp();
            return;
        }
    }
}

} // namespace kdr740::device
