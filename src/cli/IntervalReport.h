// --report-every: a JSON line of a run's figures at each interval, as the summary will be
// but without a verdict yet. Nothing without the option.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <functional>

namespace kdr740::cli {

class Console;
struct Invocation;

class IntervalReport {
public:
    IntervalReport(Console &console, const Invocation &invocation,
                   std::function<QJsonObject()> figures);

private:
    Console &console_;
    const Invocation &invocation_;
    std::function<QJsonObject()> figures_;
    QTimer timer_;
};

} // namespace kdr740::cli
