// A real chip's EEPROM through libftdi. The caller holds the chip's libftdi lock.
#pragma once

#include "../Eeprom.h"

#include <string>

struct ftdi_context;

namespace kdr740::device::usb {

FT_STATUS readEeprom(ftdi_context *ftdi, EepromContents &out);
// `warning` tells what the write left otherwise than it found, the EEPROM aside.
FT_STATUS writeEeprom(ftdi_context *ftdi, const std::vector<std::uint8_t> &image,
                      std::string &warning);
// See device::probeEepromPart().
FT_STATUS probeEepromPart(ftdi_context *ftdi, std::size_t &bytes);

} // namespace kdr740::device::usb
