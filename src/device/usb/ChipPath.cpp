/*
 * Turns libusb's bus number and port numbers into a path that can be compared, printed or packed
 * into 32 bits. The texts share portList() for the dotted ports, so they differ only in what they
 * put around it.
 */
#include "ChipPath.h"

#include <libusb.h>

#include <algorithm>
#include <array>

namespace kdr740::device::usb {

ChipPath ChipPath::of(libusb_device *device) {
    ChipPath path;
    path.bus = libusb_get_bus_number(device);
    std::array<std::uint8_t, 8> ports{}; // USB allows at most seven tiers
    int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    // A root hub gives 0 and an error a negative code; both leave the ports empty.
    if (depth > 0)
        path.ports.assign(ports.begin(), ports.begin() + depth);
    return path;
}

static std::string portList(const std::vector<std::uint8_t> &ports) {
    std::string text;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0)
            text += '.';
        text += std::to_string(ports[i]);
    }
    return text;
}

std::string ChipPath::key() const {
    return "usb:" + location();
}

std::string ChipPath::location() const {
    return std::to_string(bus) + "-" + portList(ports);
}

std::string ChipPath::describe() const {
    return "bus " + std::to_string(bus) + " port " + portList(ports);
}

std::uint32_t ChipPath::locationId() const {
    std::uint32_t id = std::uint32_t{bus} << 24;
    std::size_t levels = std::min<std::size_t>(ports.size(), 6);
    // Ports 1 and 4 land at shifts 20 and 16, as 0x00100000 and 0x00040000. The cap at 15 keeps a
    // large port out of its neighbour's digit, and a seventh level would shift by -4.
    for (std::size_t i = 0; i < levels; ++i)
        id |= std::uint32_t{std::min<std::uint8_t>(ports[i], 15)} << (20 - 4 * i);
    return id;
}

} // namespace kdr740::device::usb
