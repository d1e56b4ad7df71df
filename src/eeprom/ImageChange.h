// Builds the image a change of the EEPROM writes, and refuses one that is not safe. Nothing
// here touches a chip or a file.
#pragma once

#include "Eeprom.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kdr740::eeprom {

struct Plan {
    bool ok = false;
    std::string refusal;             // why not, in one sentence, when !ok
    std::vector<std::uint8_t> image; // what to write, when ok
};

// True when `after` differs from `before` only in channel A's type bits and the checksum,
// over the first `size` bytes, and both are the same length.
bool differsOnlyInChannelA(device::ChipType chip, std::size_t size,
                           const std::vector<std::uint8_t> &before,
                           const std::vector<std::uint8_t> &after);

// Channel A as 245 FIFO and nothing else changed. A blank chip or one whose checksum is bad
// is refused unless `force`; it then gets a fresh image of the chip's defaults with channel
// A in 245 FIFO mode, as such a chip runs on its defaults anyway.
Plan planSetFifo(const device::EepromContents &current, bool force);

// A backup written back. It must be a whole, well-formed image for this chip; over a chip
// with a good image it may differ from it only in channel A's type and the checksum. A blank
// chip or one whose checksum is bad is refused unless `force`.
Plan planRestore(const device::EepromContents &current, const std::vector<std::uint8_t> &backup,
                 bool force);

} // namespace kdr740::eeprom
