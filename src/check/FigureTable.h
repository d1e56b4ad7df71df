// Every figure of a link check once: its name (the same in the window, the JSON and the
// README), its unit, what it means, and how to read it from the figures.
#pragma once

#include "Figures.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kdr740::check {

struct FigureValue {
    enum class Kind { Count, Real, Unknown }; // Unknown: an offset not yet seen
    Kind kind = Kind::Unknown;
    std::uint64_t count = 0;
    double real = 0;

    static FigureValue ofCount(std::uint64_t value) { return {Kind::Count, value, 0}; }
    static FigureValue ofReal(double value) { return {Kind::Real, 0, value}; }
};

struct FigureInfo {
    std::string_view name;
    std::string_view unit; // "" for a plain count
    std::string_view meaning;
    // Shown in red when above zero (or, for an offset, once known): a sign of a fault.
    bool faultWhenSet;
    FigureValue (*value)(const Figures &);
};

extern const std::array<FigureInfo, 17> kFigureTable;

// "333374398" as "333 374 398" with ' '.
std::string groupedCount(std::uint64_t value, char separator);
// A figure as a person reads it: "1234", "19.64 MB/s", "12.5 ms", "3.05e-07", "none".
// With `groupSeparator` counts come in groups of three digits ("333 374 398").
std::string figureText(std::string_view unit, const FigureValue &value, char groupSeparator = 0);
inline std::string figureText(const FigureInfo &info, const FigureValue &value,
                              char groupSeparator = 0) {
    return figureText(info.unit, value, groupSeparator);
}
// Whether a figure is shown as a fault: above zero (an offset: once known), as the table says.
bool figureShowsFault(const FigureInfo &info, const FigureValue &value);

// The table's entry of that name, or null.
const FigureInfo *figureNamed(std::string_view name);

} // namespace kdr740::check
