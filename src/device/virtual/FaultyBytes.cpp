/*
 * Changes a byte stream the way a bad link would. apply() first maps the bytes, then hands them to
 * pass(), which plants the counted faults and appends to the output. Counters, ring and a
 * half-finished pair live in the object between calls, so the result does not depend on how the
 * stream is cut into writes.
 */
#include "FaultyBytes.h"

#include <algorithm>

namespace kdr740::device {

FaultyBytes::FaultyBytes(const ByteFaults &faults)
    : faults_(faults), recent_(faults.repeat.m ? faults.repeat.n : 0) {}

namespace {

std::uint8_t reversedBits(std::uint8_t byte) {
    std::uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
        reversed = static_cast<std::uint8_t>(reversed | (((byte >> bit) & 1) << (7 - bit)));
    return reversed;
}

} // namespace

void FaultyBytes::apply(const std::uint8_t *bytes, std::size_t count,
                        std::vector<std::uint8_t> &out) {
    if (faults_.map == ByteFaults::Map::None) {
        pass(bytes, count, out);
        return;
    }
    std::vector<std::uint8_t> mapped;
    // One more than `count`, since a byte held over from the previous call may go out too.
    mapped.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (faults_.map) {
        case ByteFaults::Map::Invert:
            mapped.push_back(static_cast<std::uint8_t>(~byte));
            break;
        case ByteFaults::Map::Reverse:
            mapped.push_back(reversedBits(byte));
            break;
        case ByteFaults::Map::Swap:
            // A pair split across two writes waits for its second byte.
            if (!pairFirst_) {
                pairFirst_ = byte;
            } else {
                // Second byte first: 0x01 0x02 goes out as 0x02 0x01.
                mapped.push_back(byte);
                mapped.push_back(*pairFirst_);
                pairFirst_.reset();
            }
            break;
        case ByteFaults::Map::None:
            break;
        }
    }
    pass(mapped.data(), mapped.size(), out);
}

void FaultyBytes::pass(const std::uint8_t *bytes, std::size_t count,
                       std::vector<std::uint8_t> &out) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t byte = bytes[i];
        if (faults_.flip && ++seen_ % faults_.flip == 0)
            byte ^= 0x01;
        // Dropped bytes count towards the flip but not towards `passed_`: with a drop of N 2 and M
        // 4, four bytes pass, two vanish, four pass.
        if (dropLeft_ > 0) {
            --dropLeft_;
            continue;
        }
        out.push_back(byte);
        ++passed_;
        if (!recent_.empty()) {
            recent_[recentAt_] = byte;
            recentAt_ = (recentAt_ + 1) % recent_.size();
        }
        if (faults_.drop.m && passed_ % faults_.drop.m == 0)
            dropLeft_ = faults_.drop.n;
        // Added and repeated bytes go straight to `out`, past `passed_` and the ring, so they
        // neither bring on the next fault nor get repeated.
        if (faults_.extra.m && passed_ % faults_.extra.m == 0)
            out.insert(out.end(), static_cast<std::size_t>(faults_.extra.n), 0x5a);
        if (faults_.repeat.m && passed_ % faults_.repeat.m == 0) {
            // The ring's oldest byte is where it writes next.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(recent_.size(), passed_));
            for (std::size_t k = 0; k < n; ++k)
                out.push_back(recent_[(recentAt_ + recent_.size() - n + k) % recent_.size()]);
        }
    }
}

} // namespace kdr740::device
