// Waiting for what the UI thread's events bring (hand-overs, timers, signals from other
// threads), with the one limit every test uses.
#pragma once

#include "Wait.h"

#include <QEventLoop>
#include <QTimer>

namespace kdr740::testing {

// Serves every event as it comes, in an event loop of its own, until `condition` holds or
// `limit` has passed; returns whether it holds. QTest's waits sleep between rounds, which
// holds a busy worker back.
inline bool runUntil(const std::function<bool()> &condition,
                     std::chrono::milliseconds limit = kWaitLimit) {
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

} // namespace kdr740::testing
