/*
 * Converts the figures of a send and its round-trip times into JSON. Figures go through
 * figureJson, so unknown ones become null as in a check's report.
 */
#include "SendReport.h"

#include "CheckReport.h"

#include <QJsonValue>

namespace kdr740::report {

// An empty time stays empty, leaving each caller to choose how to show it: null in JSON, "none" in
// text. A time of 1,250,000 ns gives 1.25.
std::optional<double> milliseconds(const std::optional<check::RoundTrip::Time> &time) {
    if (!time)
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(*time).count();
}

QJsonObject sendFiguresJson(const check::SendFigures &figures) {
    QJsonObject object;
    for (const check::SendFigureInfo &info : check::kSendFigureTable)
        object.insert(QString::fromLatin1(info.name.data(), qsizetype(info.name.size())),
                      figureJson(info.value(figures)));
    return object;
}

QJsonObject roundTripJson(const check::RoundTrip::Summary &summary) {
    const auto value = [](std::optional<double> ms) {
        return ms ? QJsonValue(*ms) : QJsonValue(QJsonValue::Null);
    };
    return QJsonObject{{QStringLiteral("samples"), static_cast<qint64>(summary.samples)},
                       {QStringLiteral("median_ms"), value(milliseconds(summary.median))},
                       {QStringLiteral("p99_ms"), value(milliseconds(summary.p99))}};
}

} // namespace kdr740::report
