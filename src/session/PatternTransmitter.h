// Streams a pattern to the board from a thread of its own, block by block, paced when asked,
// and keeps the send-side figures. Knows no widget and no chip: it writes through the
// function it is given (the session's turn-taking write), so the window and the command
// line drive it alike.
#pragma once

#include "Pattern.h"
#include "SendFigures.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kdr740 {

class PatternTransmitter {
public:
    using Time = std::chrono::nanoseconds;
    using Clock = std::function<Time()>;
    // Writes `count` bytes; `written` gets how many went, also of a failed write. Returns
    // soon after `stop` turns true, with what went by then.
    using Write = std::function<bool(const std::uint8_t *bytes, std::uint32_t count,
                                     std::uint32_t &written, const std::atomic<bool> &stop)>;
    static Clock steadyClock();

    struct Settings {
        check::Pattern pattern = check::Pattern::Prbs31;
        check::Variant variant;
        std::optional<double> rate;           // MB/s; none: as fast as the board takes it
        std::optional<std::uint64_t> bytes;   // none: until stopped
        std::size_t blockBytes = 1024 * 1024; // bytes per write at most
        // Where the pattern starts (PatternSource's start): a fresh point for every run, so
        // that an echo of an earlier run is told apart.
        std::uint64_t start = 0;
        // A write the board takes nothing of for this long ends the transmission as
        // stalled; none: it waits until stopped.
        std::optional<Time> stallLimit;
    };
    enum class End { None, Limit, Stopped, Failed, Stalled };
    // The slowest pace --rate can keep: a byte a second.
    static constexpr double kSlowestRate = 1e-6; // MB/s

    explicit PatternTransmitter(Write write, Clock clock = steadyClock());
    ~PatternTransmitter();
    PatternTransmitter(const PatternTransmitter &) = delete;
    PatternTransmitter &operator=(const PatternTransmitter &) = delete;

    // Starts afresh with new figures; a transmission under way is stopped first.
    void start(const Settings &settings);
    // Asks the writer to end and waits for the write under way.
    void stop();
    // Asks the writer to end without waiting: a window never waits for a board.
    void requestStop();
    bool running() const;
    // How the last transmission ended; None while it runs or before the first.
    End end() const;
    check::SendFigures figures() const;

    // Set before start(); called on the writer's thread. Before each write: the stream offset
    // of its first byte, how many, and when it began.
    std::function<void(std::uint64_t offset, std::uint32_t count, Time at)> onWrite;
    // When the transmission ends by itself: the bytes asked for went, or a write failed.
    std::function<void(End end)> onEnded;

private:
    void run(Settings settings);
    void watch(Time stallLimit);
    void addBytes(std::uint64_t count, Time now);
    double rateLocked(Time now) const;

    static constexpr int kRateSteps = 100;
    static constexpr Time kRateStep = std::chrono::milliseconds(10);

    const Write write_;
    const Clock clock_;
    std::thread thread_;
    std::thread watchdog_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stalled_{false};
    std::condition_variable wake_;
    mutable std::mutex mutex_;
    // Under mutex_.
    bool running_ = false;
    End end_ = End::None;
    Time start_{};
    Time endedAt_{};
    std::uint64_t bytes_ = 0;
    Time longestWrite_{};
    std::optional<Time> writingSince_; // a write under way, and since when it waits
    std::int64_t stepIds_[kRateSteps] = {};
    std::uint64_t stepBytes_[kRateSteps] = {};
};

} // namespace kdr740
