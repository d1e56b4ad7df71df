/*
 * Holds one table in which each figure's name, unit and meaning stand beside the function that
 * reads it from a Figures, plus the helpers that find a row, turn its value into text and tell
 * whether it counts as a fault. The helpers go by the unit string as well as by the value's kind,
 * so changing a row's unit also changes how it is printed and when it shows as a fault.
 */
#include "FigureTable.h"

#include <cstdio>

namespace kdr740::check {

namespace {

FigureValue count(std::uint64_t value) {
    return FigureValue::ofCount(value);
}
FigureValue real(double value) {
    return FigureValue::ofReal(value);
}
// Unknown rather than 0, because 0 is a real answer: a lead of 0 means the pattern held from the
// first byte.
FigureValue offset(const std::optional<std::uint64_t> &value) {
    return value ? count(*value) : FigureValue{};
}

} // namespace

// The size is part of the type declared in the header, so a new row needs the number raised in
// both places. The lambdas must capture nothing, or they no longer convert to the plain function
// pointer in FigureInfo.
const std::array<FigureInfo, 17> kFigureTable = {{
    {"bytes", "", "bytes received", false, [](const Figures &f) { return count(f.bytes); }},
    {"elapsed", "s", "time since the start (to the end of a run that ended)", false,
     [](const Figures &f) { return real(std::chrono::duration<double>(f.elapsed).count()); }},
    {"rate", "MB/s", "received over the last second (10^6 bytes)", false,
     [](const Figures &f) { return real(f.rate); }},
    {"average_rate", "MB/s", "received since the start (10^6 bytes)", false,
     [](const Figures &f) { return real(f.average_rate); }},
    {"longest_stall", "ms", "longest time without data while reception ran", false,
     [](const Figures &f) {
         return real(std::chrono::duration<double, std::milli>(f.longest_stall).count());
     }},
    {"checked", "", "bytes compared with the pattern", false,
     [](const Figures &f) { return count(f.checked); }},
    {"errors", "", "checked bytes that were not as expected", true,
     [](const Figures &f) { return count(f.errors); }},
    {"bit_errors", "", "wrong bits in those bytes", true,
     [](const Figures &f) { return count(f.bit_errors); }},
    {"bit_error_ratio", "ratio", "wrong bits per checked bit (bit_errors / (8 x checked))", true,
     [](const Figures &f) {
         // Before anything is checked there is no ratio, and 0 / 0 would give NaN. 3 wrong bits in
         // 1000000 checked bytes give 3 / 8000000, shown as 3.75e-07.
         return f.checked == 0 ? FigureValue{}
                               : real(double(f.bit_errors) / (8.0 * double(f.checked)));
     }},
    {"gaps", "", "places where counter data went missing", true,
     [](const Figures &f) { return count(f.gaps); }},
    {"missing", "", "bytes lost in those gaps", true,
     [](const Figures &f) { return count(f.missing); }},
    {"repeats", "", "places where counter data came again", true,
     [](const Figures &f) { return count(f.repeats); }},
    {"resyncs", "", "times the pattern was found again after losing it", true,
     [](const Figures &f) { return count(f.resyncs); }},
    {"lock_losses", "", "times 16 wrong bytes in 64 lost the pattern", true,
     [](const Figures &f) { return count(f.lock_losses); }},
    {"lead", "bytes", "bytes at the start that did not follow the pattern", false,
     [](const Figures &f) { return offset(f.lead); }},
    {"lock_offset", "bytes", "where the pattern was first found", false,
     [](const Figures &f) { return offset(f.lock_offset); }},
    {"first_error_offset", "bytes", "where the first wrong byte came", true,
     [](const Figures &f) { return offset(f.first_error_offset); }},
}};

std::string groupedCount(std::uint64_t value, char separator) {
    std::string text = std::to_string(value);
    // Goes from right to left so that an insertion never shifts the places still to come:
    // "1234567" gets a separator at 4, then at 1. The index is signed because a short text starts
    // below zero ("12" at -1), and stopping at 0 keeps "123" from getting a leading separator.
    for (auto at = static_cast<std::ptrdiff_t>(text.size()) - 3; at > 0; at -= 3)
        text.insert(static_cast<std::size_t>(at), 1, separator);
    return text;
}

std::string figureText(std::string_view unit, const FigureValue &value, char groupSeparator) {
    std::string text;
    switch (value.kind) {
    case FigureValue::Kind::Count:
        text = groupSeparator ? groupedCount(value.count, groupSeparator)
                              : std::to_string(value.count);
        break;
    case FigureValue::Kind::Real: {
        char buffer[64];
        // An exact zero prints as "0" instead of "0.00e+00".
        if (unit == "ratio")
            std::snprintf(buffer, sizeof buffer, value.real == 0 ? "%.0f" : "%.2e", value.real);
        else
            std::snprintf(buffer, sizeof buffer, "%.*f", unit == "ms" ? 1 : 2, value.real);
        text = buffer;
        break;
    }
    case FigureValue::Kind::Unknown:
        // Returns at once, so no unit ever follows "none".
        return "none";
    }
    if (!unit.empty() && unit != "bytes" && unit != "ratio")
        text.append(" ").append(unit);
    return text;
}

bool figureShowsFault(const FigureInfo &info, const FigureValue &value) {
    if (!info.faultWhenSet)
        return false;
    switch (value.kind) {
    case FigureValue::Kind::Count:
        // Among the rows flagged as faults, the unit "bytes" marks an offset, where 0 is already
        // bad: the first byte was wrong. The row "missing" counts bytes but has an empty unit, so
        // its 0 stays no fault.
        return value.count > 0 || info.unit == "bytes";
    case FigureValue::Kind::Real:
        return value.real > 0;
    case FigureValue::Kind::Unknown:
        break;
    }
    return false;
}

const FigureInfo *figureNamed(std::string_view name) {
    for (const FigureInfo &info : kFigureTable)
        if (info.name == name)
            return &info;
    return nullptr;
}

} // namespace kdr740::check
