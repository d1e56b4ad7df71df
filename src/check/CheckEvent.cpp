/*
 * Turns an event's kind, hold reason and kept bytes into text. No state is held, and the names are
 * views of string literals, so they stay valid for the whole program.
 */
#include "CheckEvent.h"

namespace kdr740::check {

std::string_view eventKindName(CheckEvent::Kind kind) {
    switch (kind) {
    case CheckEvent::Kind::Error:
        return "error";
    case CheckEvent::Kind::Gap:
        return "gap";
    case CheckEvent::Kind::Repeat:
        return "repeat";
    case CheckEvent::Kind::LockLost:
        return "lock_lost";
    case CheckEvent::Kind::Resync:
        return "resync";
    case CheckEvent::Kind::Stall:
        return "stall";
    case CheckEvent::Kind::Held:
        return "held";
    }
    // Reached only by a value outside the enum; without a default case, a compiler can warn about
    // a kind that has no name.
    return "";
}

namespace {

std::string hexPairs(const std::array<std::uint8_t, CheckEvent::kShownBytes> &bytes, int count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // The second bound keeps a count above 16 from reading past the array.
    for (int i = 0; i < count && i < CheckEvent::kShownBytes; ++i) {
        if (i > 0)
            text += ' ';
        // High nibble first, and both digits even for small values.
        text += kDigits[bytes[std::size_t(i)] >> 4];
        text += kDigits[bytes[std::size_t(i)] & 0xf];
    }
    return text;
}

} // namespace

std::string expectedHex(const CheckEvent &event) {
    return hexPairs(event.expected, event.shown);
}

std::string receivedHex(const CheckEvent &event) {
    return hexPairs(event.received, event.shown);
}

std::string_view holdName(CheckEvent::Hold hold) {
    switch (hold) {
    case CheckEvent::Hold::StartUpDrain:
        return "start-up drain";
    case CheckEvent::Hold::ViewBusy:
        return "view busy";
    case CheckEvent::Hold::None:
        break;
    }
    return "";
}

} // namespace kdr740::check
