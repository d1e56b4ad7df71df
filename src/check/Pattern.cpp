/*
 * Ties each pattern to its name, counter word size and PRBS recurrence distances, and turns names
 * back into patterns. Nothing here keeps state. Parsing searches the same names that printing
 * gives, so the two cannot disagree.
 */
#include "Pattern.h"

namespace kdr740::check {

std::string_view patternName(Pattern pattern) {
    switch (pattern) {
    case Pattern::None:
        return "none";
    case Pattern::Counter8:
        return "counter8";
    case Pattern::Counter16:
        return "counter16";
    case Pattern::Counter32:
        return "counter32";
    case Pattern::Prbs7:
        return "prbs7";
    case Pattern::Prbs15:
        return "prbs15";
    case Pattern::Prbs23:
        return "prbs23";
    case Pattern::Prbs31:
        return "prbs31";
    }
    return "none";
}

std::optional<Pattern> patternNamed(std::string_view name) {
    // The match is exact, case included; "none" gives Pattern::None, while an unknown name gives
    // nullopt.
    for (Pattern pattern : kPatterns)
        if (patternName(pattern) == name)
            return pattern;
    return std::nullopt;
}

std::string describe(Pattern pattern, Variant variant) {
    std::string text(patternName(pattern));
    if (isPrbs(pattern)) {
        text += variant.msbFirst ? ", MSB first" : ", LSB first";
        if (variant.inverted)
            text += ", inverted";
    } else if (counterBytes(pattern) > 1) {
        // A one-byte word has no byte order, so counter8 gets no suffix.
        text += variant.bigEndian ? ", big-endian" : ", little-endian";
    }
    return text;
}

bool isPrbs(Pattern pattern) {
    return pattern == Pattern::Prbs7 || pattern == Pattern::Prbs15 || pattern == Pattern::Prbs23 ||
           pattern == Pattern::Prbs31;
}

int counterBytes(Pattern pattern) {
    switch (pattern) {
    case Pattern::Counter8:
        return 1;
    case Pattern::Counter16:
        return 2;
    case Pattern::Counter32:
        return 4;
    default:
        return 0;
    }
}

PrbsTaps prbsTaps(Pattern pattern) {
    switch (pattern) {
    case Pattern::Prbs7:
        return {7, 6};
    case Pattern::Prbs15:
        return {15, 14};
    case Pattern::Prbs23:
        return {23, 18};
    case Pattern::Prbs31:
        return {31, 28};
    default:
        // Zeros are no usable recurrence: PrbsEngine doubles k until it reaches 64, which zero
        // never does, so check isPrbs before building one.
        return {0, 0};
    }
}

} // namespace kdr740::check
