// What the link checker says happened, and when: its events against faults planted in pattern
// streams, the tool's holds against an injected clock, and the timeline's bounded memory.
#include "LinkChecker.h"
#include "PatternSource.h"
#include "Timeline.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace kdr740::check {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
using Kind = CheckEvent::Kind;

struct Seen {
    Kind kind;
    std::uint64_t offset;
    std::uint64_t size;
    bool operator==(const Seen &) const = default;
};

void PrintTo(const Seen &seen, std::ostream *out) {
    *out << eventKindName(seen.kind) << "@" << seen.offset << "+" << seen.size;
}

std::vector<CheckEvent> eventsOf(Pattern pattern, const Bytes &stream, std::size_t pass) {
    LinkChecker checker(pattern);
    std::vector<CheckEvent> events;
    for (std::size_t at = 0; at < stream.size(); at += pass) {
        checker.feed(stream.data() + at, std::min(pass, stream.size() - at), milliseconds(1));
        checker.takeEvents(events);
    }
    checker.finish(milliseconds(2));
    checker.takeEvents(events);
    return events;
}

std::vector<Seen> seen(const std::vector<CheckEvent> &events) {
    std::vector<Seen> all;
    for (const CheckEvent &e : events)
        all.push_back({e.kind, e.offset, e.size});
    return all;
}

Bytes counter32(std::uint64_t count) {
    return PatternSource(Pattern::Counter32, {true, false, false}, 0x1000).take(count);
}

struct Case {
    std::string name;
    Pattern pattern;
    Bytes stream;
    std::vector<Seen> events;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    {
        Bytes s = counter32(4000);
        s[2501] ^= 0x08;
        s[2502] ^= 0x81;
        s[3000] ^= 0x01;
        all.push_back({"two wrong bytes side by side, then one",
                       Pattern::Counter32,
                       s,
                       {{Kind::Error, 2501, 2}, {Kind::Error, 3000, 1}}});
    }
    {
        PatternSource source(Pattern::Counter32, {true, false, false}, 0x1000);
        Bytes s = source.take(2000);
        source.skip(40);
        const Bytes after = source.take(1000);
        s.insert(s.end(), after.begin(), after.end());
        s.insert(s.end(), s.end() - 80, s.end());
        const Bytes more = source.take(1000);
        s.insert(s.end(), more.begin(), more.end());
        all.push_back({"a gap and a repeat",
                       Pattern::Counter32,
                       s,
                       {{Kind::Gap, 2000, 40}, {Kind::Repeat, 3000, 80}}});
    }
    {
        PatternSource source(Pattern::Prbs15);
        Bytes s = source.take(2000);
        source.skip(100);
        const Bytes after = source.take(2000);
        s.insert(s.end(), after.begin(), after.end());
        // The slip loses the lock at its first byte; the pattern is found again at once.
        all.push_back({"a PRBS that slipped",
                       Pattern::Prbs15,
                       s,
                       {{Kind::LockLost, 2000, 0}, {Kind::Resync, 2000, 0}}});
    }
    return all;
}

TEST(CheckEvents, PlantedFaultsAreReportedWhereTheyHappenedWhateverThePasses) {
    for (const Case &c : cases()) {
        for (std::size_t pass : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
            SCOPED_TRACE(c.name + ", passes of " + std::to_string(pass));
            const auto events = eventsOf(c.pattern, c.stream, pass ? pass : c.stream.size());
            auto got = seen(events);
            // A lost lock's burst size depends on where the slip showed; where it was does not.
            for (Seen &s : got)
                if (s.kind == Kind::LockLost || s.kind == Kind::Resync)
                    s.size = 0;
            EXPECT_EQ(got, c.events);
        }
    }
}

TEST(CheckEvents, AnErrorCarriesTheBytesExpectedAndReceived) {
    Bytes s = counter32(4000);
    s[2001] ^= 0x08;
    s[2002] ^= 0x81;
    const auto events = eventsOf(Pattern::Counter32, s, s.size());
    ASSERT_EQ(events.size(), 1u);
    // Byte 2000 starts the word 0x1000 + 500, least significant byte first.
    EXPECT_EQ(events[0].size, 2u);
    EXPECT_EQ(expectedHex(events[0]), "11 00");
    EXPECT_EQ(receivedHex(events[0]), "19 81");
}

// A pause of the board is a stall; the tool's own holds are neither a stall nor slow data.
TEST(CheckEvents, StallsAreTheBoardsAndHoldsTheTools) {
    LinkChecker checker(Pattern::None, milliseconds(0));
    const Bytes block(1000, 0);
    checker.held(milliseconds(450), CheckEvent::Hold::StartUpDrain, milliseconds(0));
    checker.feed(block.data(), block.size(), milliseconds(0));
    checker.feed(block.data(), block.size(), milliseconds(300)); // the board paused
    checker.held(milliseconds(600), CheckEvent::Hold::ViewBusy, milliseconds(900));
    checker.feed(block.data(), block.size(), milliseconds(950)); // 50 ms of it the board's
    checker.feed(block.data(), block.size(), milliseconds(1000));

    const Figures f = checker.figures(milliseconds(1000));
    EXPECT_EQ(f.longest_stall, milliseconds(300));
    EXPECT_EQ(f.elapsed, milliseconds(1000));
    EXPECT_DOUBLE_EQ(f.average_rate, 4000 / 0.4 / 1e6);

    std::vector<CheckEvent> events;
    checker.takeEvents(events);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Kind::Held);
    EXPECT_EQ(events[0].hold, CheckEvent::Hold::StartUpDrain);
    EXPECT_EQ(events[0].duration, milliseconds(450));
    EXPECT_EQ(events[1].kind, Kind::Stall);
    EXPECT_EQ(events[1].at, milliseconds(0));
    EXPECT_EQ(events[1].offset, 1000u);
    EXPECT_EQ(events[1].duration, milliseconds(300));
    EXPECT_EQ(events[2].kind, Kind::Held);
    EXPECT_EQ(events[2].hold, CheckEvent::Hold::ViewBusy);
    EXPECT_EQ(events[2].at, milliseconds(300));
    EXPECT_EQ(events[2].duration, milliseconds(600));
    // Pauses shorter than a stall are no event.
    EXPECT_LT(milliseconds(50), LinkChecker::kStallEvent);
}

TEST(CheckEvents, ResetForgetsTheEvents) {
    Bytes s = counter32(4000);
    s[2001] ^= 0x08;
    LinkChecker checker(Pattern::Counter32);
    checker.feed(s.data(), s.size(), milliseconds(1));
    checker.finish(milliseconds(1));
    checker.reset(milliseconds(2));
    std::vector<CheckEvent> events;
    checker.takeEvents(events);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(checker.timeline().spans().empty());
}

// Eight hours at a steady rate with a fault every minute: the timeline keeps every byte and
// fault in a bounded number of spans.
TEST(Timeline, AWholeNightFitsInBoundedMemory) {
    Timeline timeline;
    constexpr int kSeconds = 8 * 3600;
    for (int second = 0; second < kSeconds; ++second) {
        timeline.addBytes(std::chrono::seconds(second), 20'000'000);
        if (second % 60 == 0) {
            CheckEvent fault;
            fault.at = std::chrono::seconds(second);
            timeline.addEvent(fault);
        }
    }
    EXPECT_LE(timeline.spans().size(), Timeline::kMaxSpans);
    EXPECT_EQ(timeline.spanLength(), std::chrono::seconds(16));
    std::uint64_t bytes = 0, faults = 0;
    for (const Timeline::Span &span : timeline.spans()) {
        bytes += span.bytes;
        faults += span.faults;
    }
    EXPECT_EQ(bytes, std::uint64_t{kSeconds} * 20'000'000);
    EXPECT_EQ(faults, std::uint64_t{kSeconds / 60});
    EXPECT_DOUBLE_EQ(timeline.rate(0, std::chrono::seconds(kSeconds)), 20.0);
    // The last span is cut short at the end of the run.
    const std::size_t last = timeline.spans().size() - 1;
    EXPECT_DOUBLE_EQ(timeline.rate(last, std::chrono::seconds(kSeconds)), 20.0);
}

} // namespace
} // namespace kdr740::check
