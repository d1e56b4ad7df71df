/*
 * Prints a JSON line of the current figures each time a QTimer fires, which needs a running event
 * loop.
 */
#include "IntervalReport.h"

#include "CommandLine.h"
#include "Report.h"

namespace kdr740::cli {

IntervalReport::IntervalReport(Console &console, const Invocation &invocation,
                               std::function<QJsonObject()> figures)
    : console_(console), invocation_(invocation), figures_(std::move(figures)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        QJsonObject line = reportJson(
            invocation_, 0, {{QStringLiteral("report"), QStringLiteral("interval")}}, figures_());
        // No verdict exists yet, so the 0 passed above as the status is taken out again.
        line.remove(QStringLiteral("exit_status"));
        printJsonLine(console_, line);
    });
    if (invocation.reportEverySeconds > 0)
        timer_.start(wholeMilliseconds(invocation.reportEverySeconds));
}

} // namespace kdr740::cli
