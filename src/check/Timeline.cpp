/*
 * Adds bytes, faults and held time to the span that covers their moment. The row grows up to the
 * latest moment asked for, leaving empty spans for silent stretches, and halves itself when that
 * moment lies beyond its last possible span.
 */
#include "Timeline.h"

#include <algorithm>

namespace kdr740::check {

Timeline::Span &Timeline::spanAt(Time at) {
    if (at < Time{0})
        at = Time{0};
    auto index = static_cast<std::size_t>(at / spanLength_);
    // At 3000 s with spans of 1 s the index is 3000, past the 2048 allowed; one merge makes spans
    // of 2 s and the index 1500. A far jump may take several rounds.
    while (index >= kMaxSpans) {
        // Merge neighbours: twice the time per span, half the spans.
        std::vector<Span> merged((spans_.size() + 1) / 2);
        for (std::size_t i = 0; i < spans_.size(); ++i) {
            Span &into = merged[i / 2];
            into.bytes += spans_[i].bytes;
            into.faults += spans_[i].faults;
            into.held += spans_[i].held;
        }
        spans_ = std::move(merged);
        spanLength_ *= 2;
        index = static_cast<std::size_t>(at / spanLength_);
    }
    if (index >= spans_.size())
        spans_.resize(index + 1);
    return spans_[index];
}

void Timeline::addBytes(Time at, std::uint64_t count) {
    spanAt(at).bytes += count;
}

void Timeline::addEvent(const CheckEvent &event) {
    Span &span = spanAt(event.at);
    switch (event.kind) {
    case CheckEvent::Kind::Held:
        span.held += event.duration;
        break;
    case CheckEvent::Kind::Resync:
        break; // the loss before it was counted
    default:
        ++span.faults;
        break;
    }
}

void Timeline::clear() {
    spanLength_ = kFirstSpan;
    spans_.clear();
}

double Timeline::rate(std::size_t index, Time upTo) const {
    if (index >= spans_.size())
        return 0;
    const Time begin = spanLength_ * static_cast<std::int64_t>(index);
    // A span that begins at 3 s with upTo at 3.25 s is divided by 0.25 s, not by its full length.
    const Time length = std::min(spanLength_, upTo - begin);
    if (length <= Time{0})
        return 0;
    return double(spans_[index].bytes) / std::chrono::duration<double>(length).count() / 1e6;
}

} // namespace kdr740::check
