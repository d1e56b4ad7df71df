// Asking a chip that is not open through libftdi what it is: its strings, and why it cannot
// be opened when the user lacks the permission.
#pragma once

#include <cstdint>
#include <string>

struct libusb_device;
struct libusb_device_handle;

namespace kdr740::device::usb {

// Opens the chip for descriptor requests; null when it cannot be, with `whyNot` set (and
// `denied` when the permission is what is missing), after saying once per chip on stderr how
// to get the permission.
libusb_device_handle *openForQuery(libusb_device *device, std::string &whyNot,
                                   bool *denied = nullptr);

// The kernel driver bound to the chip's first interface at `location`: its name from sysfs,
// else "a kernel driver" when `handle` says one is active; empty when none is.
std::string boundDriver(const std::string &location, libusb_device_handle *handle);

// The string descriptor at `index` in ASCII; empty for index 0 or when it cannot be read.
std::string readString(libusb_device_handle *handle, std::uint8_t index);

} // namespace kdr740::device::usb
