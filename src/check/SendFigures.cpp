/*
 * Each row joins a figure's name, unit and meaning to a function that reads it from a SendFigures,
 * so the figures can be listed without knowing the struct's fields. Durations become fractional:
 * 2500000 ns is shown as 2.5 ms.
 */
#include "SendFigures.h"

namespace kdr740::check {

namespace {

constexpr auto count = FigureValue::ofCount;
constexpr auto real = FigureValue::ofReal;

} // namespace

// The header declares the same size; a row missing here would leave a null function pointer.
const std::array<SendFigureInfo, 5> kSendFigureTable = {{
    {"bytes", "", "bytes written to the board",
     [](const SendFigures &f) { return count(f.bytes); }},
    {"elapsed", "s", "time since the start (to the end of a run that ended)",
     [](const SendFigures &f) { return real(std::chrono::duration<double>(f.elapsed).count()); }},
    {"rate", "MB/s", "written over the last second (10^6 bytes)",
     [](const SendFigures &f) { return real(f.rate); }},
    {"average_rate", "MB/s", "written since the start (10^6 bytes)",
     [](const SendFigures &f) { return real(f.average_rate); }},
    {"longest_write", "ms", "longest time one write waited for the board to take it",
     [](const SendFigures &f) {
         return real(std::chrono::duration<double, std::milli>(f.longest_write).count());
     }},
}};

} // namespace kdr740::check
