#include "FrameThrottle.h"

namespace kdr740::view {

FrameThrottle::FrameThrottle(std::function<void()> frame, QObject *parent)
    : QObject(parent), frame_(std::move(frame)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &FrameThrottle::run);
}

void FrameThrottle::request() {
    if (timer_.isActive())
        return;
    const qint64 since = sinceLast_.isValid() ? sinceLast_.elapsed() : kPeriodMs;
    if (since >= kPeriodMs)
        run();
    else
        timer_.start(int(kPeriodMs - since));
}

void FrameThrottle::run() {
    sinceLast_.start();
    frame_();
}

} // namespace kdr740::view
