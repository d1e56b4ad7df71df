/*
 * Plays the far end of a board's link over a plain stream socket. The constructor binds and
 * listens, so a client can connect before accept() takes the connection that send(), receive() and
 * waitForEnd() then use. Waits for the other side go through one poll helper bounded by
 * kPeerPatience, and a descriptor of -1 means closed.
 */
#include "TestPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kdr740::device::test {

namespace {

// True also when the other side has closed, since poll reports that too; the recv after it then
// tells data from the end.
bool waitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(kPeerPatience).count();
    return ::poll(&p, 1, static_cast<int>(ms)) == 1;
}

} // namespace

TestPeer::TestPeer(Kind kind) {
    if (kind == Kind::Unix) {
        char pattern[] = "/tmp/kdr740-peer-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        const std::string path = directory_ + "/board.sock";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        address_ = "unix:" + path;
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        // The bind asked for port 0, so the kernel picked a free one; it must be read back before
        // the address can be given out.
        socklen_t length = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &length);
        address_ = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }
    EXPECT_EQ(::listen(listener_, 4), 0) << std::strerror(errno);
}

TestPeer::~TestPeer() {
    if (backlogFiller_ >= 0)
        ::close(backlogFiller_);
    hangUp();
    stopListening();
    // Only the Unix kind has a directory, and rmdir needs it empty, so the socket file goes first.
    if (!directory_.empty()) {
        ::unlink((directory_ + "/board.sock").c_str());
        ::rmdir(directory_.c_str());
    }
}

bool TestPeer::accept() {
    if (listener_ < 0 || !waitReadable(listener_))
        return false;
    // Dropped only once a new connection waits, so a timeout leaves the old one in place.
    hangUp();
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

bool TestPeer::send(const Bytes &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One call may take only part: if 3000 of 5000 bytes go, the next starts at 3000.
        // MSG_NOSIGNAL makes a closed far end an error here instead of a SIGPIPE that kills the
        // test.
        const ssize_t sent =
            ::send(connection_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

Bytes TestPeer::receive(std::size_t count) {
    Bytes got(count);
    std::size_t done = 0;
    // The patience starts anew for each chunk, so it limits a pause, not the whole transfer.
    while (done < count && waitReadable(connection_)) {
        const ssize_t n = ::recv(connection_, got.data() + done, count - done, 0);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    got.resize(done);
    return got;
}

bool TestPeer::waitForEnd() {
    // Whatever is still in flight is read and dropped; megabytes of it, after a stalled write.
    std::vector<std::uint8_t> drop(64 * 1024);
    while (waitReadable(connection_)) {
        const ssize_t n = ::recv(connection_, drop.data(), drop.size(), 0);
        if (n <= 0)
            return true;
    }
    return false;
}

void TestPeer::hangUp() {
    if (connection_ >= 0)
        ::close(connection_);
    connection_ = -1;
}

void TestPeer::fillBacklog() {
    // With a backlog of 0 the kernel still queues one connection; a second one waits.
    ASSERT_EQ(::listen(listener_, 0), 0) << std::strerror(errno);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length), 0);
    // This connection is never accepted and stays open until the destructor, which keeps the
    // queue's one place taken.
    backlogFiller_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(backlogFiller_, reinterpret_cast<sockaddr *>(&address), length), 0)
        << std::strerror(errno);
}

void TestPeer::stopListening() {
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
}

} // namespace kdr740::device::test
