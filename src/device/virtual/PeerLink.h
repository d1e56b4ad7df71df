// The socket connection to a board emulator, with a thread that moves what the emulator
// sends into the receive queue.
#pragma once

#include "LinkInbox.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kdr740::device {

struct PeerAddress {
    enum class Kind { Loopback, Unix, Tcp };
    Kind kind = Kind::Loopback;
    std::string path; // Unix
    std::string host; // Tcp, a loopback address literal
    std::uint16_t port = 0;
};

// Accepts "loopback", "unix:PATH" and "tcp:HOST:PORT" where HOST is 127.x.x.x, ::1 or
// [::1]: a virtual board never reaches beyond this machine.
bool parsePeerAddress(const std::string &text, PeerAddress &out, std::string &error);

// An emulator that does not answer a connect within `stallLimit`, or does not take a whole
// write within it, fails the call instead of holding the caller, which may be the UI thread.
class PeerLink {
public:
    // Null with the reason in `error` when the emulator cannot be reached, or when `cancelFd`
    // (-1: none) became readable while the connect waited; it is polled, never read.
    static std::unique_ptr<PeerLink> connect(const PeerAddress &address,
                                             std::shared_ptr<LinkInbox> received,
                                             std::chrono::milliseconds stallLimit, int cancelFd,
                                             std::string &error);
    ~PeerLink();
    PeerLink(const PeerLink &) = delete;
    PeerLink &operator=(const PeerLink &) = delete;

    // Sends everything; `sent` counts what went out. False once the connection is gone or
    // stalled, and then the link is hung up: what the emulator sent before stays readable.
    // True with what went by then soon after `*stop` (when given) turns true.
    bool send(const std::uint8_t *bytes, std::size_t count, const std::atomic<bool> *stop,
              std::size_t &sent);
    // Ends the connection from our side; the receive queue sees the end after its data.
    void hangUp();
    // Closes the receive queue and ends the reader thread. The socket itself closes with the last
    // owner, so a send racing with stop() fails instead of writing to a reused descriptor.
    void stop();

private:
    PeerLink(int fd, std::shared_ptr<LinkInbox> received, std::chrono::milliseconds stallLimit);
    void readLoop();

    const int fd_;
    const std::chrono::milliseconds stallLimit_;
    std::shared_ptr<LinkInbox> received_;
    std::atomic<bool> broken_ = false;
    std::mutex stopMutex_;
    std::thread reader_;
};

} // namespace kdr740::device
