// Which sources of devices the process-wide list gathers, in listing order.
#include "DeviceList.h"
#include "usb/UsbBackend.h"
#include "virtual/VirtualBackend.h"

namespace kdr740::device {

std::vector<std::unique_ptr<Backend>> makeDefaultBackends() {
    std::vector<std::unique_ptr<Backend>> backends;
    if (auto usb = makeUsbBackend())
        backends.push_back(std::move(usb));
    backends.push_back(makeVirtualBackend());
    return backends;
}

} // namespace kdr740::device
