// The one line FIFO OPEN logs when the chip's EEPROM keeps channel A out of 245 FIFO mode.
#pragma once

#include "Eeprom.h"
#include "d2xx.h"

#include <optional>
#include <string>

namespace kdr740::eeprom {

// The line for what `contents` shows, or nothing when channel A is in 245 FIFO mode or the
// chip has no channel setting this tool knows.
std::optional<std::string> preflightLine(const device::EepromContents &contents);
// Reads the EEPROM of the chip open under `handle`; nothing when it cannot be read.
std::optional<std::string> eepromPreflightLine(FT_HANDLE handle);

} // namespace kdr740::eeprom
