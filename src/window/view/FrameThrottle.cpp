/*
 * Runs the frame callback at once while requests stay within the rate, and otherwise once from a
 * timer.
 */
#include "FrameThrottle.h"

#include <algorithm>

namespace kdr740::view {

FrameThrottle::FrameThrottle(std::function<void()> frame, QObject *parent, Clock clock)
    : QObject(parent), frame_(std::move(frame)), clock_(std::move(clock)) {
    elapsed_.start();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &FrameThrottle::run);
}

qint64 FrameThrottle::now() const {
    return clock_ ? clock_() : elapsed_.elapsed();
}

void FrameThrottle::request() {
    if (timer_.isActive())
        return;
    // With due_ at 132, a request at 110 is 22 ms early and waits 6; one at 116 or later runs at
    // once.
    const qint64 early = std::max(due_, now()) - now();
    if (early <= kPeriodMs)
        run();
    else
        timer_.start(int(early - kPeriodMs));
}

void FrameThrottle::run() {
    due_ = std::max(due_, now()) + kPeriodMs;
    frame_();
}

} // namespace kdr740::view
