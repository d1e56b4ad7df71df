// A run as lines for a person, in one place for every command: the figures under their own
// names, the progress line, a capture's summary and the verdict line. Nothing else writes a
// rate with its unit or a verdict line.
#pragma once

#include "Figures.h"
#include "RoundTrip.h"
#include "SendFigures.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

namespace kdr740::report {

// "12.34 MB/s".
QString rateText(double megabytesPerSecond);
// "name: value" per figure, under the figures' own names.
QStringList figureLines(const check::Figures &figures);
QStringList sendFigureLines(const check::SendFigures &figures);
QStringList roundTripLines(const check::RoundTrip::Summary &summary);
// The one progress line of a run: elapsed time, bytes (and the share of `target` done), rate
// and, when checking, errors, gaps and resyncs.
QString progressText(const check::Figures &figures,
                     std::optional<std::uint64_t> target = std::nullopt);
// A stream's: bytes and rate sent.
QString sendProgressText(const check::SendFigures &figures);
// A capture's: bytes taken and their rate.
QString captureProgressText(std::uint64_t bytes, std::chrono::nanoseconds elapsed);
// What a capture kept: all that was asked for (`whole`), or what was kept after a failure.
QString captureLine(bool whole, std::uint64_t bytes, const QString &where, double seconds,
                    double rate);
// "verdict: fail (shortfall; shortfall)".
QString verdictLine(const QString &verdict, const QStringList &shortfalls);

} // namespace kdr740::report
