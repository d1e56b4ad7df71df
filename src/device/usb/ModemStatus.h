// FTDI chips start every bulk IN packet with two modem-status bytes that are not data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kdr740::device::usb {

inline constexpr std::size_t kModemStatusBytes = 2;

// Removes the status bytes from `length` bytes received as packets of `packetSize`
// (the last one may be short), in place; returns the number of data bytes left.
inline std::size_t stripModemStatus(std::uint8_t *data, std::size_t length,
                                    std::size_t packetSize) {
    std::size_t kept = 0;
    for (std::size_t packet = 0; packet < length; packet += packetSize) {
        std::size_t packetLength = length - packet < packetSize ? length - packet : packetSize;
        if (packetLength <= kModemStatusBytes)
            continue;
        std::size_t payload = packetLength - kModemStatusBytes;
        std::memmove(data + kept, data + packet + kModemStatusBytes, payload);
        kept += payload;
    }
    return kept;
}

} // namespace kdr740::device::usb
