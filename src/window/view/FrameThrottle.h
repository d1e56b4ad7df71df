// At most one frame per screen refresh period: the first request after a quiet period runs at
// once (so a lone byte shows without delay), later ones within the period are folded into one
// run at its end, so the last state always reaches the screen.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace kdr740::view {

class FrameThrottle : public QObject {
public:
    static constexpr int kPeriodMs = 16;

    FrameThrottle(std::function<void()> frame, QObject *parent = nullptr);

    void request();
    bool pending() const { return timer_.isActive(); }

private:
    void run();

    std::function<void()> frame_;
    QTimer timer_;
    QElapsedTimer sinceLast_;
};

} // namespace kdr740::view
