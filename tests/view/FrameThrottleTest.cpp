// The frame pace of the received-data view, on a clock the test moves.
#include "FrameThrottle.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using kdr740::view::FrameThrottle;

namespace {

struct Request {
    qint64 at;       // ms
    bool runsAtOnce; // else it waits for its turn
};

} // namespace

TEST(FrameThrottleTest, LoneChangesPaintAtOnceAndAFloodKeepsTheScreenRate) {
    struct Case {
        const char *name;
        std::vector<Request> requests;
    } cases[] = {
        // A board sending now and then: every change reaches the screen at once.
        {"trickle", {{0, true}, {20, true}, {40, true}, {57, true}, {100, true}}},
        // One frame may come early, after a late one; a third within the period waits.
        {"burst", {{0, true}, {1, true}, {2, false}}},
        // A quiet gap after the flood gives the next change its frame at once again.
        {"flood then quiet", {{0, true}, {1, true}, {2, false}, {200, true}}},
    };
    for (const Case &c : cases) {
        qint64 clock = 0;
        int frames = 0;
        FrameThrottle throttle([&] { ++frames; }, nullptr, [&] { return clock; });
        for (const Request &r : c.requests) {
            clock = r.at;
            const int before = frames;
            throttle.request();
            EXPECT_EQ(frames == before + 1, r.runsAtOnce) << c.name << " at " << r.at;
            EXPECT_EQ(throttle.pending(), !r.runsAtOnce) << c.name << " at " << r.at;
            if (throttle.pending()) {
                // The deferred frame still comes: the last state reaches the screen.
                EXPECT_TRUE(QTest::qWaitFor([&] { return !throttle.pending(); }, 5000));
                EXPECT_EQ(frames, before + 1) << c.name << " at " << r.at;
            }
        }
    }
}
