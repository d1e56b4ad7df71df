#include "DeviceTestSupport.h"

#include "DeviceList.h"
#include "virtual/VirtualBackend.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kdr740::device::test {

namespace {

bool waitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(patience).count();
    return ::poll(&p, 1, static_cast<int>(ms)) == 1;
}

} // namespace

bool waitUntil(const std::function<bool()> &condition) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void DeviceTest::SetUp() {
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(makeVirtualBackend());
    DeviceList::instance().resetForTests(std::move(backends));
    VirtualBoards::clear();
}

void DeviceTest::TearDown() {
    DeviceList::instance().closeAll();
    VirtualBoards::clear();
}

std::shared_ptr<VirtualBoard> DeviceTest::addBoard(const std::string &serial,
                                                   const std::string &peer) {
    VirtualBoardConfig config;
    config.serial = serial;
    config.peer = peer;
    return VirtualBoards::add(config);
}

FT_HANDLE DeviceTest::open(const std::string &serial) {
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(FT_OpenEx(serial.c_str(), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK) << serial;
    return handle;
}

Bytes DeviceTest::readExactly(FT_HANDLE handle, std::size_t count) {
    Bytes got;
    const bool done = waitUntil([&] {
        std::uint32_t rx = 0, tx = 0, events = 0;
        if (FT_GetStatus(handle, &rx, &tx, &events) != FT_OK)
            return true;
        rx = std::min<std::uint32_t>(rx, static_cast<std::uint32_t>(count - got.size()));
        Bytes chunk(rx);
        std::uint32_t read = 0;
        if (rx > 0 && FT_Read(handle, chunk.data(), rx, &read) != FT_OK)
            return true;
        got.insert(got.end(), chunk.begin(), chunk.begin() + read);
        return got.size() == count;
    });
    EXPECT_TRUE(done) << "timed out with " << got.size() << " of " << count << " bytes";
    return got;
}

FT_STATUS DeviceTest::write(FT_HANDLE handle, Bytes bytes) {
    std::uint32_t written = 0;
    const FT_STATUS status =
        FT_Write(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
    if (status == FT_OK) {
        EXPECT_EQ(written, bytes.size());
    }
    return status;
}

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
        socklen_t length = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &length);
        address_ = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }
    EXPECT_EQ(::listen(listener_, 4), 0) << std::strerror(errno);
}

TestPeer::~TestPeer() {
    hangUp();
    stopListening();
    if (!directory_.empty()) {
        ::unlink((directory_ + "/board.sock").c_str());
        ::rmdir(directory_.c_str());
    }
}

bool TestPeer::accept() {
    if (listener_ < 0 || !waitReadable(listener_))
        return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

bool TestPeer::send(const Bytes &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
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
    std::uint8_t byte = 0;
    while (waitReadable(connection_)) {
        const ssize_t n = ::recv(connection_, &byte, 1, 0);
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

void TestPeer::stopListening() {
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
}

} // namespace kdr740::device::test
