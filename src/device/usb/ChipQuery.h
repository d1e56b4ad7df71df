// Asking a chip that is not open through libftdi what it is: its strings, and why it cannot
// be opened when the user lacks the permission.
#pragma once

#include <cstdint>
#include <string>

struct libusb_device;
struct libusb_device_handle;

namespace kdr740::device::usb {

// Opens the chip for descriptor requests; null when it cannot be, with `whyNot` set, after
// saying once per chip on stderr how to get the permission when that is what is missing.
libusb_device_handle *openForQuery(libusb_device *device, std::string &whyNot);

// The string descriptor at `index` in ASCII; empty for index 0 or when it cannot be read.
std::string readString(libusb_device_handle *handle, std::uint8_t index);

} // namespace kdr740::device::usb
