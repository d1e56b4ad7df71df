/*
 * A write leaves a marker at the offset just past its last byte, and reception advances a running
 * byte count that turns the markers it reaches into samples. Both work under one mutex, which
 * keep() expects its caller to hold. The summary copies the samples under that lock and sorts
 * outside it, so neither thread waits for the sort.
 */
#include "RoundTrip.h"

#include <algorithm>
#include <cmath>

namespace kdr740::check {

RoundTrip::RoundTrip(std::size_t maxSamples, std::size_t maxMarkers)
    : maxSamples_(std::max<std::size_t>(maxSamples, 1)),
      maxMarkers_(std::max<std::size_t>(maxMarkers, 1)) {}

void RoundTrip::wrote(std::uint64_t offset, std::uint64_t count, Time at) {
    if (count == 0)
        return;
    std::lock_guard lock(mutex_);
    // With the markers full the receiver is far behind; a later write is sampled instead.
    if (markers_.size() < maxMarkers_)
        markers_.push_back({offset + count, at});
}

void RoundTrip::received(std::uint64_t count, Time at) {
    std::lock_guard lock(mutex_);
    back_ += count;
    // Looking at the front alone is enough while writes are told in stream order. With markers
    // ending at 100 and 250, a count going from 80 to 260 yields two samples.
    while (!markers_.empty() && markers_.front().end <= back_) {
        keep(std::max(Time{0}, at - markers_.front().at));
        markers_.pop_front();
    }
}

// Reservoir sampling: every sample seen has the same chance to be among those kept.
void RoundTrip::keep(Time sample) {
    ++taken_;
    if (samples_.size() < maxSamples_) {
        samples_.push_back(sample);
        return;
    }
    lcg_ = lcg_ * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of this generator repeat with short periods, so the high ones choose.
    const std::uint64_t slot = (lcg_ >> 11) % taken_;
    if (slot < maxSamples_)
        samples_[slot] = sample;
}

RoundTrip::Summary RoundTrip::summary() const {
    std::vector<Time> sorted;
    Summary summary;
    {
        std::lock_guard lock(mutex_);
        sorted = samples_;
        summary.samples = taken_;
    }
    if (sorted.empty())
        return summary;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = [&](double q) {
        // Nearest rank, counted from 1: of 10 samples, 0.99 gives ceil(9.9) = 10, the largest.
        const auto at = static_cast<std::size_t>(std::ceil(q * double(sorted.size())));
        return sorted[std::clamp<std::size_t>(at, 1, sorted.size()) - 1];
    };
    summary.median = rank(0.5);
    summary.p99 = rank(0.99);
    return summary;
}

} // namespace kdr740::check
