// The Link Check window's timeline: the rate of each span of the run as a line, spans with
// faults marked in red, spans the tool held reception shaded in grey.
#pragma once

#include "Timeline.h"

#include <QChartView>

class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace kdr740 {

class TimelineChart : public QChartView {
    Q_OBJECT
public:
    explicit TimelineChart(QWidget *parent = nullptr);

    // Shows `timeline` up to `elapsed` since the start.
    void show(const check::Timeline &timeline, std::chrono::nanoseconds elapsed);
    void clear();

    QLineSeries *rateSeries() const { return rate_; }
    QScatterSeries *faultSeries() const { return faults_; }
    QScatterSeries *heldSeries() const { return held_; }

private:
    QLineSeries *rate_;
    QScatterSeries *faults_;
    QScatterSeries *held_;
    QValueAxis *time_;
    QValueAxis *mbps_;
};

} // namespace kdr740
