// Where a chip sits on the USB tree, which names it for as long as it stays plugged in
// the same socket (the device address changes on every plug, the port path does not).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct libusb_device;

namespace kdr740::device::usb {

struct ChipPath {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports; // from the root hub down

    static ChipPath of(libusb_device *device);

    // "usb:1-1.4", like the kernel's own device names.
    std::string key() const;
    // "1-1.4", as sysfs, the kernel log and `lsusb -t` name it.
    std::string location() const;
    // "bus 1 port 1.4", for messages.
    std::string describe() const;
    // Bus in the top byte, then one hex digit per port level (0x01140000 for 1-1.4);
    // a port above 15 reads as F, levels past six are left out.
    std::uint32_t locationId() const;

    auto operator<=>(const ChipPath &) const = default;
};

} // namespace kdr740::device::usb
