// Shared pieces of the device tests: a fixture that lists only virtual boards, and a
// board emulator on a listening socket.
#pragma once

#include "d2xx.h"
#include "virtual/VirtualBoards.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kdr740::device::test {

using Bytes = std::vector<std::uint8_t>;

// Generous: only a broken implementation ever reaches it.
inline constexpr std::chrono::seconds patience{10};

bool waitUntil(const std::function<bool()> &condition);

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<VirtualBoard> addBoard(const std::string &serial,
                                           const std::string &peer = "loopback");
    FT_HANDLE open(const std::string &serial);
    // Polls like the application does until `count` bytes have been read.
    Bytes readExactly(FT_HANDLE handle, std::size_t count);
    FT_STATUS write(FT_HANDLE handle, Bytes bytes);
};

// A board emulator: listens on a unix path or a loopback TCP port and takes one connection.
class TestPeer {
public:
    enum class Kind { Unix, Tcp };
    explicit TestPeer(Kind kind);
    ~TestPeer();
    TestPeer(const TestPeer &) = delete;
    TestPeer &operator=(const TestPeer &) = delete;

    // As the peer= value of a virtual board.
    const std::string &address() const { return address_; }
    // Waits for the board's open to connect.
    bool accept();
    bool send(const Bytes &bytes);
    // Exactly `count` bytes, or fewer when the connection ends or patience runs out.
    Bytes receive(std::size_t count);
    // True once the other side has closed its end.
    bool waitForEnd();
    // Drops the connection, as an unplugged board would.
    void hangUp();
    // Stops listening so later connects are refused.
    void stopListening();

private:
    int listener_ = -1;
    int connection_ = -1;
    std::string address_;
    std::string directory_;
};

} // namespace kdr740::device::test
