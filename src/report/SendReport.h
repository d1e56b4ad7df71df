// The send side's figures and a loopback's round trip as JSON fields, under the figures' own
// names.
#pragma once

#include "RoundTrip.h"
#include "SendFigures.h"

#include <QJsonObject>

namespace kdr740::report {

QJsonObject sendFiguresJson(const check::SendFigures &figures);
// samples, median_ms, p99_ms (null without samples).
// A round trip time in ms; none stays none.
std::optional<double> milliseconds(const std::optional<check::RoundTrip::Time> &time);
QJsonObject roundTripJson(const check::RoundTrip::Summary &summary);

} // namespace kdr740::report
