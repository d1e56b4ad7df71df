// A link check as JSON, in one shape wherever it is written: the command line's output and
// event lines, and the report the Link Check window saves.
#pragma once

#include "CheckEvent.h"
#include "FigureTable.h"
#include "Figures.h"
#include "Judge.h"
#include "Timeline.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <chrono>
#include <vector>

namespace kdr740::report {

// A figure's value: an integer, a number, or null for an offset not yet known.
QJsonValue figureJson(const check::FigureValue &value);
// Every figure under its own name; an offset not yet known is null.
QJsonObject figuresJson(const check::Figures &figures);
QJsonObject limitsJson(const check::Limits &limits);
// One event: kind, at_s, offset, size; duration_ms for a stall or hold, why for a hold,
// expected and received (hex) for an error.
QJsonObject eventJson(const check::CheckEvent &event);
QJsonArray eventsJson(const std::vector<check::CheckEvent> &events);
// span_s, then per span: bytes, rate (MB/s), faults, held_ms; the last span ends at `elapsed`.
QJsonObject timelineJson(const check::Timeline &timeline, std::chrono::nanoseconds elapsed);

// The judge's shortfalls, in its words.
QStringList shortfallTexts(const check::Judgement &judgement);
// Adds what a check says of its run to `object`: pattern, variant (once found), limits,
// verdict, shortfalls, and the figures when it got as far as receiving (`figures` not null).
void insertCheckResult(QJsonObject &object, check::Pattern pattern, const check::Figures *figures,
                       const check::Limits &limits, const QString &verdict,
                       const QStringList &shortfalls);

} // namespace kdr740::report
