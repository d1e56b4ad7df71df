// A board emulator for tests, which can misbehave as a faulty board does.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kdr740::device::test {

using Bytes = std::vector<std::uint8_t>;

// Generous: only a broken implementation ever reaches it.
inline constexpr std::chrono::seconds kPeerPatience{10};

// A board emulator: listens on a unix path or a loopback TCP port and takes one connection.
class TestPeer {
public:
    enum class Kind { Unix, Tcp };
    static const char *name(Kind kind) { return kind == Kind::Unix ? "Unix" : "Tcp"; }
    explicit TestPeer(Kind kind);
    ~TestPeer();
    TestPeer(const TestPeer &) = delete;
    TestPeer &operator=(const TestPeer &) = delete;

    // As the peer= value of a virtual board.
    const std::string &address() const { return address_; }
    // Waits for the board's open to connect; a connection taken before is dropped.
    bool accept();
    bool send(const Bytes &bytes);
    // Exactly `count` bytes, or fewer when the connection ends or kPeerPatience runs out.
    Bytes receive(std::size_t count);
    // True once the other side has closed its end.
    bool waitForEnd();
    // Drops the connection, as an unplugged board would.
    void hangUp();
    // Stops listening so later connects are refused.
    void stopListening();
    // Keeps listening but never accepts: the backlog is filled, so a connect gets no answer.
    void fillBacklog();

private:
    int listener_ = -1;
    int connection_ = -1;
    int backlogFiller_ = -1;
    std::string address_;
    std::string directory_;
};

} // namespace kdr740::device::test
