// What a chip's EEPROM says, and how to reach it by handle. The chip reads its EEPROM when
// it is plugged in: whatever is written takes effect only after it is plugged in again.
#pragma once

#include "d2xx.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kdr740::device {

enum class ChipType { Unknown, Am, Bm, Ft2232C, Ft232R, Ft2232H, Ft4232H, Ft232H, Ft230X };

// How a channel's pins work. The FIFO modes of the bit-mode call need Fifo245.
enum class ChannelType { Uart, Fifo245, CpuFifo, Opto, Ft1284, Unknown };

// Which host driver the chip asks for: the vendor's own (D2XX) or a virtual COM port.
enum class ChannelDriver { D2xx, Vcp };

struct ChannelSetting {
    ChannelType type = ChannelType::Unknown;
    ChannelDriver driver = ChannelDriver::D2xx;
    bool operator==(const ChannelSetting &) const = default;
};

struct EepromContents {
    ChipType chip = ChipType::Unknown;
    // Every byte read, as read; what a backup keeps and a restore writes back.
    std::vector<std::uint8_t> image;
    // Bytes the EEPROM holds (128 or 256), 0 when it cannot be told (a blank one).
    std::size_t size = 0;
    // Never written: the chip runs on its built-in defaults (every channel a UART).
    bool blank = false;
    // The chip ignores such an image and runs on its defaults as if it were blank.
    bool badChecksum = false;
    // Channel A first; empty when blank or the checksum is bad.
    std::vector<ChannelSetting> channels;
    std::string manufacturer;
    std::string product;
    std::string serial;
};

const char *chipName(ChipType chip);
// "UART", "245 FIFO", "CPU FIFO", "opto", "FT1284", "unknown".
const char *channelTypeName(ChannelType type);
const char *driverName(ChannelDriver driver);

// Reads and decodes the EEPROM of the chip open under `handle`. FT_OK with `out` filled
// (blank and bad images included); a failure status when the chip cannot be asked.
FT_STATUS readEeprom(FT_HANDLE handle, EepromContents &out);
// Writes `image` (128 or 256 bytes) to the EEPROM of the chip open under `handle`; only
// the words that differ from what it holds are written. Read it back to know what stuck.
// `warning`, when given, tells what the write left otherwise than it found, the EEPROM aside
// (a latency timer it could not set back).
FT_STATUS writeEeprom(FT_HANDLE handle, const std::vector<std::uint8_t> &image,
                      std::string *warning = nullptr);
// Tells the size of a blank EEPROM part, which no read can: writes a mark into its first
// word, looks where the word addresses wrap and makes the word blank again. `bytes` is 128
// (93C46), 256 (93C56) or 512 (93C66), 0 when no part took the mark (none fitted).
// FT_INVALID_PARAMETER when the EEPROM is not blank.
FT_STATUS probeEepromPart(FT_HANDLE handle, std::size_t &bytes);

} // namespace kdr740::device
