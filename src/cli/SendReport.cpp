/*
 * Renders send figures and round trip times, once as JSON for scripts and once as text for a
 * person. The send figures come from one table that both forms walk, so an entry added there
 * appears in both under the same name. Round trip times pass through millis(), which keeps a
 * missing time distinct from zero.
 */
#include "SendReport.h"

#include "CheckReport.h"

#include <QJsonValue>

namespace kdr740::cli {

namespace {

std::optional<double> millis(const std::optional<check::RoundTrip::Time> &time) {
    if (!time)
        return std::nullopt;
    // Counting in double keeps the fraction: 1500 microseconds give 1.5, not 1.
    return std::chrono::duration<double, std::milli>(*time).count();
}

} // namespace

QJsonObject sendFiguresJson(const check::SendFigures &figures) {
    QJsonObject object;
    for (const check::SendFigureInfo &info : check::kSendFigureTable)
        object.insert(QString::fromLatin1(info.name.data(), qsizetype(info.name.size())),
                      report::figureJson(info.value(figures)));
    return object;
}

QStringList sendFigureLines(const check::SendFigures &figures) {
    QStringList lines;
    for (const check::SendFigureInfo &info : check::kSendFigureTable)
        lines << QString::fromLatin1(info.name.data(), qsizetype(info.name.size())) +
                     QStringLiteral(": ") +
                     QString::fromStdString(check::figureText(info.unit, info.value(figures)));
    return lines;
}

QJsonObject roundTripJson(const check::RoundTrip::Summary &summary) {
    const auto value = [](std::optional<double> ms) {
        // A missing time stays as a null, so the key is present in every object.
        return ms ? QJsonValue(*ms) : QJsonValue(QJsonValue::Null);
    };
    return QJsonObject{{QStringLiteral("samples"), static_cast<qint64>(summary.samples)},
                       {QStringLiteral("median_ms"), value(millis(summary.median))},
                       {QStringLiteral("p99_ms"), value(millis(summary.p99))}};
}

QStringList roundTripLines(const check::RoundTrip::Summary &summary) {
    const auto text = [](std::optional<double> ms) {
        // Three decimals show whole microseconds, as in "1.500 ms".
        return ms ? QStringLiteral("%1 ms").arg(*ms, 0, 'f', 3) : QStringLiteral("none");
    };
    return {QStringLiteral("round_trip_samples: %1").arg(summary.samples),
            QStringLiteral("round_trip_median: ") + text(millis(summary.median)),
            QStringLiteral("round_trip_p99: ") + text(millis(summary.p99))};
}

QString sendProgressText(const check::SendFigures &figures) {
    // Two decimals keep the rate short, as in "4096 bytes sent  1.50 MB/s".
    return QStringLiteral("%1 bytes sent  %2 MB/s").arg(figures.bytes).arg(figures.rate, 0, 'f', 2);
}

} // namespace kdr740::cli
