// Frames at the screen's pace: on average at most one per refresh period, so a flood of data
// is painted at that rate whatever it costs, while a lone change, or one after a frame that
// came late, is painted at once. A request that would exceed the rate is folded into one run
// when it is due, so the last state always reaches the screen.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace kdr740::view {

class FrameThrottle : public QObject {
public:
    static constexpr qint64 kPeriodMs = 16;
    // Milliseconds on a monotonic clock; tests pass their own.
    using Clock = std::function<qint64()>;

    explicit FrameThrottle(std::function<void()> frame, QObject *parent = nullptr,
                           Clock clock = {});

    void request();
    bool pending() const { return timer_.isActive(); }

private:
    void run();
    qint64 now() const;

    std::function<void()> frame_;
    Clock clock_;
    QElapsedTimer elapsed_;
    QTimer timer_;
    // When the next frame is due at the full rate. A request up to one period before that
    // still runs at once: a frame that came late does not hold back the next.
    qint64 due_ = 0;
};

} // namespace kdr740::view
