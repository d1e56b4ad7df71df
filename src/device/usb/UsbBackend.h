// Real FTDI chips over libftdi1 / libusb-1.0.
#pragma once

#include "../Backend.h"

#include <cstddef>

namespace kdr740::device {

struct UsbBackendOptions {
    // Received bytes each open chip may hold for the application before the chip is
    // held back.
    std::size_t receiveQueueBytes = 4 * 1024 * 1024;
};

// Null when USB cannot be used at all in this process.
std::unique_ptr<Backend> makeUsbBackend();
std::unique_ptr<Backend> makeUsbBackend(const UsbBackendOptions &options);

} // namespace kdr740::device
