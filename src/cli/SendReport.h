// The send side's figures as JSON fields and as lines, under the figures' own names.
#pragma once

#include "RoundTrip.h"
#include "SendFigures.h"

#include <QJsonObject>
#include <QStringList>

namespace kdr740::cli {

QJsonObject sendFiguresJson(const check::SendFigures &figures);
QStringList sendFigureLines(const check::SendFigures &figures);
// samples, median_ms, p99_ms (null without samples).
QJsonObject roundTripJson(const check::RoundTrip::Summary &summary);
QStringList roundTripLines(const check::RoundTrip::Summary &summary);
// The progress line of a stream: bytes and rate sent.
QString sendProgressText(const check::SendFigures &figures);

} // namespace kdr740::cli
