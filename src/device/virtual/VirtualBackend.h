// The source of virtual boards for the device list.
#pragma once

#include "../Backend.h"

#include <memory>

namespace kdr740::device {

// Lists the boards from KDR740_VIRTUAL_DEVICES and VirtualBoards::add(), in that order.
std::unique_ptr<Backend> makeVirtualBackend();

} // namespace kdr740::device
