// An EEPROM image kept in a file: the bytes as read, nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kdr740::eeprom {

// Creates `path` with `image` and flushes it to the disk. Never replaces a file: an older
// backup may be the only copy of a chip's first image. False with the reason otherwise.
bool saveBackup(const std::string &path, const std::vector<std::uint8_t> &image,
                std::string &error);
// Reads a backup of 128 or 256 bytes; false with the reason for anything else.
bool loadBackup(const std::string &path, std::vector<std::uint8_t> &image, std::string &error);

} // namespace kdr740::eeprom
