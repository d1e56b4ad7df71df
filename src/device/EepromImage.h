// The layout of an FTDI EEPROM image as far as this tool reads and changes it: the channel
// settings in the first two bytes, the three string descriptors, the checksum in the last
// word. Real chips are decoded by libftdi; this serves images with no chip behind them
// (virtual boards, backup files) and builds the one change the tool makes.
#pragma once

#include "Eeprom.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kdr740::device::eepromImage {

// What a read of the whole EEPROM returns; a 128-byte part shows itself twice.
inline constexpr std::size_t kReadBytes = 256;

// Every byte 0xFF: never written.
bool isBlank(const std::vector<std::uint8_t> &image);
// 128 when the second half repeats the first, else the image's size.
std::size_t partSize(const std::vector<std::uint8_t> &image);
// The checksum over the first `size` bytes but the last word; `size` even, at most the image.
std::uint16_t checksum(const std::vector<std::uint8_t> &image, std::size_t size);
bool checksumMatches(const std::vector<std::uint8_t> &image, std::size_t size);
void storeChecksum(std::vector<std::uint8_t> &image, std::size_t size);
// Every string descriptor lies inside the first `size` bytes.
bool stringsFit(const std::vector<std::uint8_t> &image, std::size_t size);

// The bits of byte `channel` (0 = A, 1 = B) that hold its type; 0 when this tool does not
// know where that chip keeps it.
std::uint8_t channelTypeMask(ChipType chip, int channel);
std::uint8_t channelTypeCode(ChannelType type);
ChannelType channelTypeOf(std::uint8_t code);

struct ImageSettings {
    ChipType chip = ChipType::Ft232H;
    ChannelType channelA = ChannelType::Fifo245;
    ChannelType channelB = ChannelType::Uart; // two-channel chips only
    ChannelDriver driver = ChannelDriver::D2xx;
    std::string manufacturer = "FTDI";
    std::string product = "FT232H";
    std::string serial;
};

// A 256-byte image as a chip of that type keeps it, with a good checksum. Only FT232H and
// FT2232H; strings are cut to fit.
std::vector<std::uint8_t> build(const ImageSettings &wanted);

// Decodes an image read from a chip of type `chip`.
EepromContents decode(ChipType chip, const std::vector<std::uint8_t> &image);

} // namespace kdr740::device::eepromImage
