// The layout of an FTDI EEPROM image as far as this tool reads and changes it: the channel
// settings in the first two bytes, the three string descriptors, the checksum in the last
// word. Every image is judged and decoded here, whether read from a chip, a virtual board or
// a backup file: libftdi's own decoder maps codes it does not know to UART and reads past an
// image with no zero byte.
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

// The USB identity an image gives the chip: bytes 2..7, little-endian.
struct Identity {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint16_t release = 0; // bcdDevice, which tells the chip type
    bool operator==(const Identity &) const = default;
};
Identity identityOf(const std::vector<std::uint8_t> &image);
// What a chip of that type runs on when its EEPROM is blank or bad; all zero for a type this
// tool does not build images for.
Identity defaultIdentity(ChipType chip);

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
    std::size_t size = kReadBytes; // 128 for a 93C46 part
};

// An image of `wanted.size` bytes as a chip of that type keeps it, with a good checksum.
// Only FT232H and FT2232H; strings are cut to fit.
std::vector<std::uint8_t> build(const ImageSettings &wanted);

// Decodes an image read from a chip of type `chip`: blank and checksum first, then, for a
// good one, the strings and the channel types straight from their bits (an unknown code is
// Unknown).
EepromContents decode(ChipType chip, const std::vector<std::uint8_t> &image);

} // namespace kdr740::device::eepromImage
