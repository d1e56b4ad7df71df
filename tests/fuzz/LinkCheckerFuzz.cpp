// The link checker gives the same figures however a stream is cut into passes: fed whole,
// one byte at a time and in passes of random sizes, every figure but the time-based ones
// (rate, average_rate, longest_stall) comes out the same.
//
// Input: byte 0 picks the pattern, byte 1 the pass sizes. When bit 7 of byte 0 is clear the
// rest is the stream; when set, the stream is the pattern itself (bytes 2-5: where it
// starts, byte 6: its length in 64-byte steps) with the rest read as edits, four bytes each
// (kind, where, where, what): a byte changed, bytes dropped, bytes repeated, a byte added.
#include "FuzzCheck.h"
#include "LinkChecker.h"
#include "PatternSource.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kdr740::check;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes edited(const std::uint8_t *data, std::size_t size, Pattern pattern, Variant variant) {
    if (size < 5)
        return {};
    const std::uint64_t start =
        data[0] | data[1] << 8 | data[2] << 16 | std::uint64_t(data[3]) << 24;
    Bytes stream = PatternSource(pattern, variant, start).take(64 * (std::size_t(data[4]) + 1));
    for (std::size_t at = 5; at + 4 <= size; at += 4) {
        if (stream.empty())
            break;
        const std::size_t where = (data[at + 1] | data[at + 2] << 8) % stream.size();
        const std::uint8_t what = data[at + 3];
        const auto it = stream.begin() + static_cast<std::ptrdiff_t>(where);
        const auto run = std::min<std::size_t>(what % 32 + 1, stream.size() - where);
        switch (data[at] % 4) {
        case 0:
            *it ^= what;
            break;
        case 1:
            stream.erase(it, it + static_cast<std::ptrdiff_t>(run));
            break;
        case 2: {
            const Bytes again(it, it + static_cast<std::ptrdiff_t>(run));
            stream.insert(it + static_cast<std::ptrdiff_t>(run), again.begin(), again.end());
            break;
        }
        default:
            stream.insert(it, what);
            break;
        }
    }
    return stream;
}

// Sizes of passes; a longest of 0 feeds the stream whole.
struct Passes {
    std::uint32_t state;
    std::size_t longest;
    std::size_t next() {
        if (longest == 0)
            return SIZE_MAX;
        // xorshift32: any sequence of sizes will do, as long as the input decides it.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return 1 + state % longest;
    }
};

Figures run(Pattern pattern, const Bytes &stream, Passes passes) {
    using Time = LinkChecker::Time;
    LinkChecker checker(pattern, Time{});
    std::size_t at = 0;
    std::int64_t pass = 0;
    while (at < stream.size()) {
        const std::size_t count = std::min(passes.next(), stream.size() - at);
        checker.feed(stream.data() + at, count, Time{++pass * 1000});
        at += count;
    }
    // The end of the run settles what it leaves open, the same whatever the passes were.
    checker.finish(Time{++pass * 1000});
    return checker.figures(Time{++pass * 1000});
}

void checkSame(const Figures &a, const Figures &b) {
    FUZZ_CHECK(a.bytes == b.bytes);
    FUZZ_CHECK(a.checked == b.checked);
    FUZZ_CHECK(a.errors == b.errors);
    FUZZ_CHECK(a.bit_errors == b.bit_errors);
    FUZZ_CHECK(a.gaps == b.gaps);
    FUZZ_CHECK(a.missing == b.missing);
    FUZZ_CHECK(a.repeats == b.repeats);
    FUZZ_CHECK(a.resyncs == b.resyncs);
    FUZZ_CHECK(a.lock_losses == b.lock_losses);
    FUZZ_CHECK(a.lock_offset == b.lock_offset);
    FUZZ_CHECK(a.lead == b.lead);
    FUZZ_CHECK(a.first_error_offset == b.first_error_offset);
    FUZZ_CHECK(a.pattern == b.pattern);
    FUZZ_CHECK(a.locked == b.locked);
    FUZZ_CHECK(a.variant == b.variant);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    const Pattern pattern = kPatterns[1 + data[0] % (kPatterns.size() - 1)];
    const Variant variant{(data[0] & 0x10) != 0, (data[0] & 0x20) != 0, (data[0] & 0x40) != 0};
    const Bytes stream = (data[0] & 0x80) ? edited(data + 2, size - 2, pattern, variant)
                                          : Bytes(data + 2, data + size);
    constexpr std::size_t kLongest[] = {2, 3, 7, 9, 17, 64, 65, 300};

    const Figures whole = run(pattern, stream, Passes{1, 0});
    FUZZ_CHECK(whole.bytes == stream.size());
    FUZZ_CHECK(whole.checked <= whole.bytes);
    FUZZ_CHECK(whole.errors <= whole.checked);
    FUZZ_CHECK(whole.errors <= whole.bit_errors && whole.bit_errors <= 8 * whole.errors);
    FUZZ_CHECK(!whole.first_error_offset || *whole.first_error_offset < whole.bytes);
    FUZZ_CHECK(!whole.lock_offset || *whole.lock_offset < whole.bytes);
    FUZZ_CHECK(whole.lock_offset || (!whole.locked && whole.checked == 0));
    // The lead is known with the first lock, and ends no later than the run it was found in.
    FUZZ_CHECK(whole.lead.has_value() == whole.lock_offset.has_value());
    FUZZ_CHECK(!whole.lead || *whole.lead <= *whole.lock_offset);
    FUZZ_CHECK(!whole.lead || whole.checked + *whole.lead <= whole.bytes);
    FUZZ_CHECK(whole.resyncs <= whole.lock_losses && whole.lock_losses <= whole.resyncs + 1);

    checkSame(whole, run(pattern, stream, Passes{1, 1}));
    checkSame(whole, run(pattern, stream, Passes{data[1] | 1u << 8, kLongest[data[1] % 8]}));
    return 0;
}
