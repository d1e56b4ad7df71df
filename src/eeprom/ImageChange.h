// Builds the image a change of the EEPROM writes, or says why it writes nothing. Nothing here
// touches a chip or a file.
#pragma once

#include "Eeprom.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kdr740::eeprom {

enum class Verdict {
    Write,       // `image` goes to the chip
    AlreadyDone, // the chip already holds what was asked for
    Refused,     // not safe, or not without --force
};

struct Plan {
    Verdict verdict = Verdict::Refused;
    // Why nothing is written, in one sentence, unless Write.
    std::string reason;
    // What to write, when Write: 128 or 256 bytes.
    std::vector<std::uint8_t> image;
};

// True when `after` differs from `before` only in channel A's type bits and the checksum,
// over the first `size` bytes, and both are the same length.
bool differsOnlyInChannelA(device::ChipType chip, std::size_t size,
                           const std::vector<std::uint8_t> &before,
                           const std::vector<std::uint8_t> &after);

// Channel A as 245 FIFO and nothing else changed. A blank chip or one whose checksum is bad
// is refused unless `force`; it then gets a fresh image of the chip's defaults, of the
// part's size, with channel A in 245 FIFO mode, as such a chip runs on its defaults anyway.
// An unknown channel type is refused unless `force`.
Plan planSetFifo(const device::EepromContents &current, bool force);

// A serial a fresh image may carry: 1 to 8 of A-Z and 0-9, what fits the window's SET.INF
// and every chip's string room.
bool validNewSerial(const std::string &serial);

// A fresh image for a blank chip: the chip's defaults with channel A in 245 FIFO and
// `serial`, sized to the part (`partBytes` 128 for a 93C46, 256 or 512 for the larger parts,
// whose first 256 bytes hold the image; 0 when the size cannot be told). Refused unless the
// EEPROM is blank, `force` is given and the serial is valid.
Plan planNewChip(const device::EepromContents &current, bool force, const std::string &serial,
                 std::size_t partBytes);

// A backup written back. It must fit the chip, forced or not: its size, and the USB vendor,
// product and release (the chip type) the chip runs with; an identical image is already
// done. Over a chip with a good image a good backup may differ from it only in channel A's
// type and the checksum. A blank chip or one whose checksum is bad, and a blank or bad
// backup (what such a chip held before a forced write), need `force`.
Plan planRestore(const device::EepromContents &current, const std::vector<std::uint8_t> &backup,
                 bool force);

} // namespace kdr740::eeprom
