// The rate and the faults of a check over time, for the whole run in bounded memory: a row
// of equal spans, one second each at first; when the row is full, neighbours merge and each
// span covers twice the time.
#pragma once

#include "CheckEvent.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace kdr740::check {

class Timeline {
public:
    using Time = std::chrono::nanoseconds;
    static constexpr std::size_t kMaxSpans = 2048;
    static constexpr Time kFirstSpan = std::chrono::seconds(1);

    struct Span {
        std::uint64_t bytes = 0;
        std::uint64_t faults = 0; // errors, gaps, repeats, lost locks and stalls begun in it
        Time held{0};             // time the tool held reception
    };

    // `at` is the time since the start of the check.
    void addBytes(Time at, std::uint64_t count);
    void addEvent(const CheckEvent &event);
    void clear();

    Time spanLength() const { return spanLength_; }
    const std::vector<Span> &spans() const { return spans_; }
    // MB/s (10^6 bytes) of span `index`; the last one is cut short at `upTo`.
    double rate(std::size_t index, Time upTo) const;

private:
    Span &spanAt(Time at);

    Time spanLength_ = kFirstSpan;
    std::vector<Span> spans_;
};

} // namespace kdr740::check
