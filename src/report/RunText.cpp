/*
 * Formats figures, progress and results as text for a person. The line lists walk the same figure
 * tables as the JSON reports, so names agree between the two. The rates in the progress and
 * capture lines go through rateText, which fixes their unit and two decimals.
 */
#include "RunText.h"

#include "FigureTable.h"
#include "SendReport.h"

#include <algorithm>

namespace kdr740::report {

QString rateText(double megabytesPerSecond) {
    return QStringLiteral("%1 MB/s").arg(megabytesPerSecond, 0, 'f', 2);
}

QStringList figureLines(const check::Figures &f) {
    QStringList lines;
    for (const check::FigureInfo &info : check::kFigureTable) {
        lines << QString::fromLatin1(info.name) + QStringLiteral(": ") +
                     QString::fromStdString(check::figureText(info, info.value(f)));
    }
    return lines;
}

// The share of the target and the error counts are optional pieces: the first needs a target above
// zero, the second a pattern to check against.
QString progressText(const check::Figures &f, std::optional<std::uint64_t> target) {
    QString text = QStringLiteral("%1 s  %2 bytes")
                       .arg(std::chrono::duration<double>(f.elapsed).count(), 0, 'f', 1)
                       .arg(f.bytes);
    // The zero test avoids a division by zero. The share is cut, not rounded, so 999 of 1000 bytes
    // shows 99% and 100% appears only once the target is reached; min holds it there if more bytes
    // arrive.
    if (target && *target > 0)
        text += QStringLiteral(" (%1%)").arg(
            static_cast<int>(std::min(100.0, double(f.bytes) * 100 / double(*target))));
    text += QStringLiteral("  ") + rateText(f.rate);
    if (f.pattern != check::Pattern::None)
        text += QStringLiteral("  %1 errors  %2 gaps  %3 resyncs")
                    .arg(f.errors)
                    .arg(f.gaps)
                    .arg(f.resyncs);
    return text;
}

QStringList sendFigureLines(const check::SendFigures &figures) {
    QStringList lines;
    for (const check::SendFigureInfo &info : check::kSendFigureTable)
        lines << QString::fromLatin1(info.name.data(), qsizetype(info.name.size())) +
                     QStringLiteral(": ") +
                     QString::fromStdString(check::figureText(info.unit, info.value(figures)));
    return lines;
}

QStringList roundTripLines(const check::RoundTrip::Summary &summary) {
    // A missing time prints as "none", so it cannot be mistaken for a round trip of 0 ms.
    const auto text = [](std::optional<double> ms) {
        return ms ? QStringLiteral("%1 ms").arg(*ms, 0, 'f', 3) : QStringLiteral("none");
    };
    return {QStringLiteral("round_trip_samples: %1").arg(summary.samples),
            QStringLiteral("round_trip_median: ") + text(milliseconds(summary.median)),
            QStringLiteral("round_trip_p99: ") + text(milliseconds(summary.p99))};
}

QString sendProgressText(const check::SendFigures &figures) {
    return QStringLiteral("%1 bytes sent  ").arg(figures.bytes) + rateText(figures.rate);
}

QString captureProgressText(std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // MB means a million bytes: 5,000,000 bytes in 2 s give 2.50 MB/s. A call before any time has
    // passed shows 0.00 instead of dividing by zero.
    return QStringLiteral("%1 bytes  ").arg(bytes) +
           rateText(seconds > 0 ? double(bytes) / seconds / 1e6 : 0.0);
}

QString captureLine(bool whole, std::uint64_t bytes, const QString &where, double seconds,
                    double rate) {
    // Both texts take the same four values in the same order, so a change to the placeholders of
    // one must be made in the other.
    return (whole ? QStringLiteral("captured %1 bytes to %2 in %3 s (%4)")
                  : QStringLiteral("kept %1 bytes in %2 after %3 s (%4)"))
        .arg(bytes)
        .arg(where)
        .arg(seconds, 0, 'f', 2)
        .arg(rateText(rate));
}

// Without shortfalls the brackets are dropped too, leaving just "verdict: pass".
QString verdictLine(const QString &verdict, const QStringList &shortfalls) {
    return QStringLiteral("verdict: ") + verdict +
           (shortfalls.isEmpty()
                ? QString()
                : QStringLiteral(" (") + shortfalls.join(QStringLiteral("; ")) + u')');
}

} // namespace kdr740::report
