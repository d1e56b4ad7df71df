/*
 * Draws a run as a rate line and two rows of markers over shared axes. The constructor builds the
 * chart once and ends in clear(), so an empty view already has usable ranges. After that, show()
 * replaces the points of all three series and refits both axes, keeping nothing from the call
 * before.
 */
#include "TimelineChart.h"

#include <QChart>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>

namespace kdr740 {

TimelineChart::TimelineChart(QWidget *parent)
    : QChartView(parent), rate_(new QLineSeries), faults_(new QScatterSeries),
      held_(new QScatterSeries), time_(new QValueAxis), mbps_(new QValueAxis) {
    setAccessibleName(QStringLiteral("timeline"));
    auto *chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    rate_->setName(tr("rate (MB/s)"));
    faults_->setName(tr("faults"));
    faults_->setColor(QColor(0xc0, 0x00, 0x00));
    faults_->setMarkerSize(7);
    held_->setName(tr("held by the tool"));
    held_->setColor(Qt::gray);
    held_->setMarkerSize(7);
    for (QAbstractSeries *series :
         {static_cast<QAbstractSeries *>(rate_), static_cast<QAbstractSeries *>(faults_),
          static_cast<QAbstractSeries *>(held_)})
        chart->addSeries(series);
    time_->setTitleText(tr("seconds"));
    time_->setLabelFormat(QStringLiteral("%.0f"));
    mbps_->setLabelFormat(QStringLiteral("%.0f"));
    chart->addAxis(time_, Qt::AlignBottom);
    chart->addAxis(mbps_, Qt::AlignLeft);
    // A series can be attached only to axes of its own chart, so addSeries() and addAxis() come
    // first. The chart then owns them; the members merely point at them.
    for (QAbstractSeries *series : chart->series()) {
        series->attachAxis(time_);
        series->attachAxis(mbps_);
    }
    setChart(chart);
    setRenderHint(QPainter::Antialiasing, false);
    setMinimumSize(360, 200);
    clear();
}

void TimelineChart::show(const check::Timeline &timeline, std::chrono::nanoseconds elapsed) {
    const double span = std::chrono::duration<double>(timeline.spanLength()).count();
    const auto &spans = timeline.spans();
    QList<QPointF> rates, faults, held;
    rates.reserve(static_cast<qsizetype>(spans.size()));
    // Starts at 1 so that the rate axis keeps a height when all rates are 0.
    double top = 1;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const double rate = timeline.rate(i, elapsed);
        top = std::max(top, rate);
        rates.append(QPointF(span * double(i), rate));
    }
    // A second pass, as fault markers need the final peak: with a peak of 40 they sit at 42, under
    // the 44 set below.
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].faults > 0)
            faults.append(QPointF(span * double(i), top * 1.05));
        if (spans[i].held.count() > 0)
            held.append(QPointF(span * double(i), 0));
    }
    rate_->replace(rates);
    faults_->replace(faults);
    held_->replace(held);
    // At 3 s the axis still ends at 10; at 25 s it ends at 25.
    time_->setRange(0, std::max(10.0, std::chrono::duration<double>(elapsed).count()));
    mbps_->setRange(0, top * 1.1);
    mbps_->applyNiceNumbers();
}

void TimelineChart::clear() {
    rate_->clear();
    faults_->clear();
    held_->clear();
    time_->setRange(0, 10);
    mbps_->setRange(0, 1);
}

} // namespace kdr740
