/*
 * Converts the results of a link check into JSON values and objects. Small converters handle one
 * figure, event or limit each, and the larger ones assemble their results; insertCheckResult adds
 * the whole outcome to an object its caller owns. Counts are cast to qint64 because QJsonValue has
 * no unsigned 64-bit form. Positions in time are written in seconds and durations of stalls and
 * holds in milliseconds, as the key suffixes tell.
 */
#include "CheckReport.h"

#include "FigureTable.h"

#include <QString>

namespace kdr740::report {

namespace {

double seconds(std::chrono::nanoseconds time) {
    return std::chrono::duration<double>(time).count();
}

// The conversion keeps fractions: 1,500,000 ns gives 1.5, where a cast to whole milliseconds would
// give 1.
double milliseconds(std::chrono::nanoseconds time) {
    return std::chrono::duration<double, std::milli>(time).count();
}

} // namespace

QJsonValue figureJson(const check::FigureValue &value) {
    switch (value.kind) {
    case check::FigureValue::Kind::Count:
        return static_cast<qint64>(value.count);
    case check::FigureValue::Kind::Real:
        return value.real;
    case check::FigureValue::Kind::Unknown:
        break;
    }
    // Reached for Unknown, so a figure without a value stays apart from one that is really 0.
    return QJsonValue(QJsonValue::Null);
}

QJsonObject figuresJson(const check::Figures &f) {
    QJsonObject object;
    // The table drives the output, so a figure added there appears here without a change.
    // QJsonObject sorts its keys, so the table's order is not kept.
    for (const check::FigureInfo &info : check::kFigureTable)
        object.insert(QString::fromLatin1(info.name), figureJson(info.value(f)));
    return object;
}

// An unset min_rate or max_lead leaves its key out, while an unset stall_limit is written as null.
// A reader must handle both forms.
QJsonObject limitsJson(const check::Limits &limits) {
    QJsonObject object{{QStringLiteral("max_errors"), static_cast<qint64>(limits.max_errors)},
                       {QStringLiteral("max_resyncs"), static_cast<qint64>(limits.max_resyncs)}};
    if (limits.min_rate)
        object.insert(QStringLiteral("min_rate"), *limits.min_rate);
    if (limits.max_lead)
        object.insert(QStringLiteral("max_lead"), static_cast<qint64>(*limits.max_lead));
    object.insert(QStringLiteral("stall_limit"), limits.stall_limit
                                                     ? QJsonValue(seconds(*limits.stall_limit))
                                                     : QJsonValue(QJsonValue::Null));
    return object;
}

QJsonObject eventJson(const check::CheckEvent &event) {
    using Kind = check::CheckEvent::Kind;
    // These three keys are common to all kinds of event; the switch adds those that depend on the
    // kind. An event at 1.5 s that lasted 250 ms has at_s 1.5 and duration_ms 250.
    QJsonObject object{
        {QStringLiteral("kind"), QString::fromLatin1(check::eventKindName(event.kind))},
        {QStringLiteral("at_s"), seconds(event.at)},
        {QStringLiteral("offset"), static_cast<qint64>(event.offset)},
    };
    switch (event.kind) {
    case Kind::Stall:
    case Kind::Held:
        object.insert(QStringLiteral("duration_ms"), milliseconds(event.duration));
        // Stall and Held share this branch, but only a hold has a reason to name.
        if (event.kind == Kind::Held)
            object.insert(QStringLiteral("why"), QString::fromLatin1(check::holdName(event.hold)));
        break;
    case Kind::Error:
        object.insert(QStringLiteral("size"), static_cast<qint64>(event.size));
        object.insert(QStringLiteral("expected"),
                      QString::fromStdString(check::expectedHex(event)));
        object.insert(QStringLiteral("received"),
                      QString::fromStdString(check::receivedHex(event)));
        break;
    // Any other kind is described by its size alone, so a new kind with more to tell needs its own
    // case.
    default:
        object.insert(QStringLiteral("size"), static_cast<qint64>(event.size));
        break;
    }
    return object;
}

QJsonArray eventsJson(const std::vector<check::CheckEvent> &events) {
    QJsonArray array;
    for (const check::CheckEvent &event : events)
        array.append(eventJson(event));
    return array;
}

QJsonObject timelineJson(const check::Timeline &timeline, std::chrono::nanoseconds elapsed) {
    // The four arrays are parallel: index i in each belongs to the same span. They must grow
    // together in the loop, or a reader would pair values of different spans.
    QJsonArray bytes, rates, faults, held;
    const auto &spans = timeline.spans();
    for (std::size_t i = 0; i < spans.size(); ++i) {
        bytes.append(static_cast<qint64>(spans[i].bytes));
        // The rate needs `elapsed` because the last span may not have run its full length.
        rates.append(timeline.rate(i, elapsed));
        faults.append(static_cast<qint64>(spans[i].faults));
        held.append(milliseconds(spans[i].held));
    }
    return QJsonObject{{QStringLiteral("span_s"), seconds(timeline.spanLength())},
                       {QStringLiteral("bytes"), bytes},
                       {QStringLiteral("rate"), rates},
                       {QStringLiteral("faults"), faults},
                       {QStringLiteral("held_ms"), held}};
}

QStringList shortfallTexts(const check::Judgement &judgement) {
    QStringList texts;
    for (const std::string &text : judgement.texts())
        texts << QString::fromStdString(text);
    return texts;
}

// Keys already in `object` are kept unless they bear one of the names inserted here, which are
// overwritten.
void insertCheckResult(QJsonObject &object, check::Pattern pattern, const check::Figures *figures,
                       const check::Limits &limits, const QString &verdict,
                       const QStringList &shortfalls) {
    object.insert(QStringLiteral("pattern"), QString::fromLatin1(check::patternName(pattern)));
    object.insert(QStringLiteral("limits"), limitsJson(limits));
    object.insert(QStringLiteral("verdict"), verdict);
    object.insert(QStringLiteral("shortfalls"), QJsonArray::fromStringList(shortfalls));
    // Without figures, both "variant" and "figures" are left out rather than written as null.
    if (!figures)
        return;
    // Until the check has locked onto the pattern, the variant in the figures is not yet a
    // finding, so it is not reported.
    if (figures->lock_offset)
        object.insert(QStringLiteral("variant"),
                      QString::fromStdString(check::describe(figures->pattern, figures->variant)));
    object.insert(QStringLiteral("figures"), figuresJson(*figures));
}

} // namespace kdr740::report
