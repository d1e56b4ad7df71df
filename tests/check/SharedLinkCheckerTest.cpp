// The checker fed on one thread while another reads its figures, resets it and changes the
// pattern, as the window does.
#include "SharedLinkChecker.h"
#include "Judge.h"
#include "PatternSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kdr740::check {
namespace {

// A million bytes go through the checker on the feeder thread while this thread keeps taking
// snapshots. The checker's clock is the atomic nowMs, moved on by 1 after each feed, so the time
// it sees depends on the feeds and not on the machine.
TEST(SharedLinkChecker, FedOnOneThreadReadOnAnother) {
    std::atomic<std::int64_t> nowMs{0};
    SharedLinkChecker checker(Pattern::Prbs31,
                              [&] { return std::chrono::milliseconds(nowMs.load()); });
    const std::vector<std::uint8_t> stream = PatternSource(Pattern::Prbs31).take(1 << 20);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        // 1048576 bytes in steps of 4099 make 256 feeds. The last starts at 1045245 and has only
        // 3331 bytes left, hence the min.
        for (std::size_t at = 0; at < stream.size(); at += 4099) {
            checker.feed(stream.data() + at, std::min<std::size_t>(4099, stream.size() - at));
            nowMs += 1;
        }
        done = true;
    });
    std::uint64_t lastBytes = 0;
    while (!done) {
        const Figures f = checker.figures();
        EXPECT_GE(f.bytes, lastBytes);
        EXPECT_EQ(f.errors, 0u);
        lastBytes = f.bytes;
    }
    // The loop above may not run even once if the feeder finishes early, so the exact totals are
    // checked here, after the join.
    feeder.join();
    const Figures f = checker.figures();
    EXPECT_EQ(f.bytes, stream.size());
    EXPECT_EQ(f.checked, stream.size());
    EXPECT_TRUE(judge(f, Limits{}).pass());
}

TEST(SharedLinkChecker, ResetAndPatternChangesWhileFed) {
    SharedLinkChecker checker(Pattern::Counter8);
    const std::vector<std::uint8_t> stream = PatternSource(Pattern::Counter8).take(1 << 16);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop)
            checker.feed(stream.data(), stream.size());
    });
    for (int i = 0; i < 200; ++i) {
        checker.setPattern(i % 2 ? Pattern::Prbs7 : Pattern::Counter8);
        checker.reset();
        checker.setOpen(i % 3 != 0);
        (void)checker.figures();
    }
    // The loop's last round, i = 199, left Prbs7 set and the checker open (199 % 3 is 1), so only
    // the pattern has to be put back.
    checker.setPattern(Pattern::Counter8);
    stop = true;
    feeder.join();
    // Each feed was the whole counter stream, which repeats seamlessly.
    checker.feed(stream.data(), stream.size());
    const Figures f = checker.figures();
    EXPECT_EQ(f.errors, 0u);
    EXPECT_TRUE(f.locked);
}

} // namespace
} // namespace kdr740::check
