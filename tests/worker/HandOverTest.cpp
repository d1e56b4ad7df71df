// The hand-over between the receive worker and the UI thread, with a plain thread standing
// in for the worker and timings shrunk so that batches end quickly.
#include "HandOver.h"
#include "HandOverTiming.h"
#include "RecvHandOver.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using kdr740::testing::kWaitMs;
constexpr HandOverTiming kShort{.batchBudget = std::chrono::microseconds(500),
                                .nextPassWait = std::chrono::microseconds(100),
                                .spin = std::chrono::microseconds(10)};

class HandOverTest : public ::testing::Test {
protected:
    // The worker side's thread, joined at tear-down: a test waits for the channel's end
    // (the worker's last touch of it) before its channel goes.
    void work(std::function<void()> body) { worker_ = std::thread(std::move(body)); }
    void TearDown() override {
        if (worker_.joinable())
            worker_.join();
    }

    RecvHandOver lineChange(const QString &text) {
        RecvHandOver change;
        change.kind = RecvHandOver::Kind::Line;
        change.line = text;
        return change;
    }

    std::thread worker_;
};

} // namespace

TEST_F(HandOverTest, OneDeliveryIsServedAndReleasesTheWorker) {
    QStringList served;
    HandOverChannel channel(
        [&](RecvHandOver &change) {
            served << change.line;
            return true;
        },
        nullptr, kShort);
    std::atomic<bool> returned = false;
    RecvHandOver change = lineChange(QStringLiteral("one"));
    work([&] {
        channel.deliver(change);
        returned = true;
        channel.markEnded();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.ended(); }, kWaitMs));
    EXPECT_EQ(served, QStringList{QStringLiteral("one")});
}

TEST_F(HandOverTest, AHeldDeliveryIsKeptUntilRetried) {
    bool hold = true;
    int offers = 0;
    QStringList served;
    HandOverChannel channel(
        [&](RecvHandOver &change) {
            ++offers;
            if (hold)
                return false;
            served << change.line;
            return true;
        },
        nullptr, kShort);
    std::atomic<bool> returned = false;
    RecvHandOver change = lineChange(QStringLiteral("held"));
    work([&] {
        channel.deliver(change);
        returned = true;
        channel.markEnded();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return offers > 0; }, kWaitMs));
    // Held: the worker still waits, and nothing offers the change again on its own.
    QCoreApplication::processEvents();
    EXPECT_EQ(offers, 1);
    EXPECT_FALSE(returned.load());
    EXPECT_TRUE(served.isEmpty());

    hold = false;
    channel.retry();
    EXPECT_EQ(served, QStringList{QStringLiteral("held")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.ended(); }, kWaitMs));
}

TEST_F(HandOverTest, TheEndIsAnnouncedExactlyOnce) {
    HandOverChannel channel([](RecvHandOver &) { return true; }, nullptr, kShort);
    int announced = 0;
    QObject::connect(&channel, &HandOverChannel::workerEnded, [&] { ++announced; });
    RecvHandOver change = lineChange(QStringLiteral("last"));
    work([&] {
        channel.deliver(change);
        channel.markEnded();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return announced > 0; }, kWaitMs));
    EXPECT_TRUE(channel.ended());
    // Retries, as a stop and a Memo Clear make them, and the wake-ups still pending.
    for (int i = 0; i < 3; ++i) {
        channel.retry();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(announced, 1);
}

TEST_F(HandOverTest, ATimerStillRunsDuringAFlood) {
    std::atomic<long> served = 0;
    HandOverChannel channel(
        [&](RecvHandOver &) {
            ++served;
            return true;
        },
        nullptr, kShort);
    std::atomic<bool> stop = false;
    RecvHandOver change;
    change.kind = RecvHandOver::Kind::Block;
    change.count = 1;
    work([&] {
        while (!stop.load())
            channel.deliver(change);
        channel.markEnded();
    });
    // Ticks that only the event loop can deliver, while the worker never lets up.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    const bool ticked = QTest::qWaitFor([&] { return ticks >= 5 && served.load() > 5; }, kWaitMs);
    stop = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.ended(); }, kWaitMs));
    EXPECT_TRUE(ticked) << ticks << " ticks, " << served.load() << " passes served";
}

TEST_F(HandOverTest, TheChannelGoesOnceTheWorkerHasEnded) {
    auto channel =
        std::make_unique<HandOverChannel>([](RecvHandOver &) { return true; }, nullptr, kShort);
    bool announced = false;
    QObject::connect(channel.get(), &HandOverChannel::workerEnded, [&] { announced = true; });
    RecvHandOver change = lineChange(QStringLiteral("bye"));
    work([&] {
        for (int i = 0; i < 100; ++i)
            channel->deliver(change);
        channel->markEnded();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return announced; }, kWaitMs));
    // The worker touches nothing shared after its end: the channel may go before the thread
    // is joined, with a wake-up still unread.
    channel.reset();
    worker_.join();
    QCoreApplication::processEvents();
}
