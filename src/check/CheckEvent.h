// One thing a link check saw happen, with when and where: a fault, a stall of the board, or
// a time the tool itself held reception.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kdr740::check {

struct CheckEvent {
    enum class Kind { Error, Gap, Repeat, LockLost, Resync, Stall, Held };
    // Why the tool held reception.
    enum class Hold { None, StartUpDrain, ViewBusy };
    // An error's bytes kept for the record; a burst never holds more wrong bytes than this.
    static constexpr int kShownBytes = 16;

    Kind kind = Kind::Error;
    std::chrono::nanoseconds at{0}; // since the start of the check
    std::uint64_t offset = 0;       // in the received stream
    // Bytes: wrong (error), lost (gap), doubled (repeat), of the burst that lost the lock
    // (lock_lost), searched before the pattern was found again (resync).
    std::uint64_t size = 0;
    std::chrono::nanoseconds duration{0}; // stall, held
    Hold hold = Hold::None;
    std::uint8_t shown = 0; // error: how many of the bytes below are set
    std::array<std::uint8_t, kShownBytes> expected{};
    std::array<std::uint8_t, kShownBytes> received{};
};

// "error", "gap", "repeat", "lock_lost", "resync", "stall", "held".
std::string_view eventKindName(CheckEvent::Kind kind);
// An error's bytes as hex pairs: "0a 0b".
std::string expectedHex(const CheckEvent &event);
std::string receivedHex(const CheckEvent &event);
// "start-up drain", "view busy", "".
std::string_view holdName(CheckEvent::Hold hold);

} // namespace kdr740::check
