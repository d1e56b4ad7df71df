// A virtual board that streams a pattern by itself at a set rate, with faults injected on
// request, so a link check can be tried and tested without hardware.
#pragma once

#include "LinkInbox.h"
#include "PatternSource.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kdr740::device {

struct PatternStreamConfig {
    check::Pattern pattern = check::Pattern::Prbs31;
    check::Variant variant;
    double rate = 10;        // MB/s
    std::uint64_t count = 0; // bytes sent from each purge of the receive buffer; 0: no end
    // Faults, each counted on the bytes sent: N bytes of the pattern skipped, or the last N
    // bytes sent again, after every M bytes; the lowest bit of every M-th byte flipped;
    // nothing sent for N ms after every M bytes. An M of 0 leaves the fault out.
    struct Every {
        std::uint64_t n = 0;
        std::uint64_t m = 0;
        bool operator==(const Every &) const = default;
    };
    Every drop;
    Every repeat;
    std::uint64_t flip = 0;
    Every stall; // n in milliseconds
};

// The board's bytes, faults included; no threads, no time.
class FaultyPattern {
public:
    explicit FaultyPattern(const PatternStreamConfig &config);

    // Up to `max` bytes, stopping early where a stall begins (see takeStall()).
    std::size_t produce(std::uint8_t *out, std::size_t max);
    // Set when the bytes produced reached a stall: its length, once.
    std::chrono::milliseconds takeStall();
    std::uint64_t sent() const { return sent_; }

private:
    std::uint64_t nextFault() const;
    void sendOut(const std::uint8_t *bytes, std::size_t count);

    PatternStreamConfig config_;
    check::PatternSource source_;
    std::uint64_t sent_ = 0;
    std::uint64_t nextDrop_;
    std::uint64_t nextRepeat_;
    std::uint64_t nextFlip_;
    std::uint64_t nextStall_;
    std::chrono::milliseconds stall_{0};
    std::vector<std::uint8_t> recent_; // the last bytes sent, for a repeat
    std::size_t recentAt_ = 0;
    std::vector<std::uint8_t> again_; // a repeat going out
    std::size_t againAt_ = 0;
};

// Feeds a receive queue from a thread of its own, paced to the rate; a full queue holds it
// back as flow control holds a board.
class PatternStream {
public:
    PatternStream(PatternStreamConfig config, std::shared_ptr<LinkInbox> queue);
    ~PatternStream();
    PatternStream(const PatternStream &) = delete;
    PatternStream &operator=(const PatternStream &) = delete;

    // The host purged its receive buffer: what is queued goes, and a stream with a count
    // starts again from its beginning.
    void purge();
    void stop();

private:
    void run();

    const PatternStreamConfig config_;
    const std::shared_ptr<LinkInbox> queue_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    FaultyPattern pattern_;
    std::chrono::steady_clock::time_point paceStart_;
    std::uint64_t pacedBytes_ = 0;
    std::thread thread_;
};

} // namespace kdr740::device
