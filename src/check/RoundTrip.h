// The round trip of a loopback: time from writing a byte to receiving it back. The writer
// marks the last byte of each write; the receiver, counting what comes back, takes a sample
// when that byte is back. Markers and samples are bounded, so a run of any length keeps its
// memory. Thread-safe: one thread writes, another receives.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace kdr740::check {

class RoundTrip {
public:
    using Time = std::chrono::nanoseconds;

    explicit RoundTrip(std::size_t maxSamples = 65536, std::size_t maxMarkers = 4096);

    // A write of the stream's bytes [offset, offset + count) began at `at`.
    void wrote(std::uint64_t offset, std::uint64_t count, Time at);
    // `count` more bytes came back by `at`.
    void received(std::uint64_t count, Time at);

    struct Summary {
        std::uint64_t samples = 0;
        std::optional<Time> median;
        std::optional<Time> p99;
    };
    Summary summary() const;

private:
    struct Marker {
        std::uint64_t end; // the stream offset just past the marked byte
        Time at;
    };
    void keep(Time sample);

    const std::size_t maxSamples_;
    const std::size_t maxMarkers_;
    mutable std::mutex mutex_;
    std::deque<Marker> markers_;
    std::uint64_t back_ = 0; // bytes received so far
    std::vector<Time> samples_;
    std::uint64_t taken_ = 0;                   // samples seen, kept or not
    std::uint64_t lcg_ = 0x2545F4914F6CDD1Dull; // chooses which sample a full store replaces
};

} // namespace kdr740::check
