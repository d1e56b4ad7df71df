// The pattern transmitter on a fake chip: the stream it writes is the generator's, unbroken
// by short writes and block ends; a failed write ends it with what went.
#include "PatternTransmitter.h"
#include "PatternSource.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kdr740 {
namespace {

// Takes at most `most` bytes per write, and fails once `failAfter` have gone.
class FakeChip {
public:
    FakeChip(std::size_t most, std::size_t failAfter = SIZE_MAX)
        : most_(most), failAfter_(failAfter) {}
    PatternTransmitter::Write write() {
        return [this](const std::uint8_t *bytes, std::uint32_t count, std::uint32_t &written,
                      const std::atomic<bool> &) {
            std::lock_guard lock(mutex_);
            written = static_cast<std::uint32_t>(std::min(
                {std::size_t{count}, most_, failAfter_ - std::min(failAfter_, taken_.size())}));
            taken_.insert(taken_.end(), bytes, bytes + written);
            if (taken_.size() >= failAfter_)
                return false;
            return true;
        };
    }
    std::vector<std::uint8_t> taken() {
        std::lock_guard lock(mutex_);
        return taken_;
    }

private:
    std::mutex mutex_;
    const std::size_t most_;
    const std::size_t failAfter_;
    std::vector<std::uint8_t> taken_;
};

// Waits for the transmitter to end by itself.
class Ended {
public:
    std::function<void(PatternTransmitter::End)> callback() {
        return [this](PatternTransmitter::End end) {
            std::lock_guard lock(mutex_);
            end_ = end;
            cv_.notify_all();
        };
    }
    PatternTransmitter::End wait() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(30), [this] { return end_.has_value(); });
        return end_.value_or(PatternTransmitter::End::None);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<PatternTransmitter::End> end_;
};

TEST(PatternTransmitterTest, WritesTheGeneratorsStreamAcrossShortWritesAndBlocks) {
    for (const check::Pattern pattern : {check::Pattern::Prbs31, check::Pattern::Counter16}) {
        FakeChip chip(777);
        Ended ended;
        PatternTransmitter transmitter(chip.write());
        transmitter.onEnded = ended.callback();
        std::uint64_t marked = 0;
        transmitter.onWrite = [&marked](std::uint64_t offset, std::uint32_t count,
                                        PatternTransmitter::Time) {
            EXPECT_EQ(offset, marked); // each write starts where the last one's bytes ended
            marked = offset + std::min<std::uint32_t>(count, 777);
        };
        PatternTransmitter::Settings settings;
        settings.pattern = pattern;
        settings.variant = check::Variant{false, true, true};
        settings.bytes = 10007;
        settings.blockBytes = 1000;
        transmitter.start(settings);
        ASSERT_EQ(ended.wait(), PatternTransmitter::End::Limit);
        transmitter.stop();
        EXPECT_EQ(transmitter.end(), PatternTransmitter::End::Limit);
        check::PatternSource source(pattern, settings.variant);
        EXPECT_EQ(chip.taken(), source.take(10007));
        EXPECT_EQ(transmitter.figures().bytes, 10007u);
        EXPECT_GT(transmitter.figures().average_rate, 0);
    }
}

TEST(PatternTransmitterTest, AFailedWriteEndsItWithWhatWent) {
    FakeChip chip(4096, 2500);
    Ended ended;
    PatternTransmitter transmitter(chip.write());
    transmitter.onEnded = ended.callback();
    transmitter.start({});
    ASSERT_EQ(ended.wait(), PatternTransmitter::End::Failed);
    transmitter.stop();
    EXPECT_EQ(transmitter.figures().bytes, 2500u);
    EXPECT_FALSE(transmitter.running());
}

TEST(PatternTransmitterTest, StopsWhenAskedAndCanStartAfresh) {
    FakeChip chip(4096);
    PatternTransmitter transmitter(chip.write());
    transmitter.start({});
    while (transmitter.figures().bytes < 100000)
        std::this_thread::yield();
    transmitter.stop();
    EXPECT_EQ(transmitter.end(), PatternTransmitter::End::Stopped);
    EXPECT_EQ(transmitter.figures().bytes, chip.taken().size());
    PatternTransmitter::Settings settings;
    settings.bytes = 10;
    transmitter.start(settings);
    transmitter.stop();
    EXPECT_LE(transmitter.figures().bytes, 10u);
}

// A board that takes nothing holds the write: the stall limit ends it as stalled, with what
// went, however long the write itself would have waited.
TEST(PatternTransmitterTest, AWriteTheBoardTakesNothingOfEndsAtTheStallLimit) {
    std::atomic<int> writes{0};
    PatternTransmitter transmitter([&writes](const std::uint8_t *, std::uint32_t,
                                             std::uint32_t &written,
                                             const std::atomic<bool> &stop) {
        written = 0;
        if (writes++ == 0) {
            written = 100; // some went, then the board stopped taking
            return true;
        }
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    Ended ended;
    transmitter.onEnded = ended.callback();
    PatternTransmitter::Settings settings;
    settings.stallLimit = std::chrono::milliseconds(50);
    transmitter.start(settings);
    ASSERT_EQ(ended.wait(), PatternTransmitter::End::Stalled);
    transmitter.stop();
    EXPECT_EQ(transmitter.figures().bytes, 100u);
    EXPECT_GE(transmitter.figures().longest_write, std::chrono::milliseconds(50));
}

// The stream starts where it is told to, as the generator from that start makes it.
TEST(PatternTransmitterTest, StartsThePatternWhereItIsTold) {
    for (const check::Pattern pattern : {check::Pattern::Counter32, check::Pattern::Prbs23}) {
        FakeChip chip(SIZE_MAX);
        PatternTransmitter transmitter(chip.write());
        Ended ended;
        transmitter.onEnded = ended.callback();
        PatternTransmitter::Settings settings;
        settings.pattern = pattern;
        settings.start = 0x1234567;
        settings.bytes = 5000;
        transmitter.start(settings);
        ASSERT_EQ(ended.wait(), PatternTransmitter::End::Limit);
        transmitter.stop();
        EXPECT_EQ(chip.taken(), check::PatternSource(pattern, {}, 0x1234567).take(5000))
            << check::patternName(pattern);
    }
}

// The slowest pace keeps its cap: no block of a whole second's worth goes at once.
TEST(PatternTransmitterTest, TheSlowestRateKeepsItsCap) {
    FakeChip chip(SIZE_MAX);
    PatternTransmitter transmitter(chip.write());
    PatternTransmitter::Settings settings;
    settings.rate = PatternTransmitter::kSlowestRate;
    transmitter.start(settings);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    transmitter.stop();
    // A byte a second: the first at once, the next not before a second has passed.
    EXPECT_EQ(chip.taken().size(), 1u);
}

} // namespace
} // namespace kdr740
