// The chips as the device list sees them, for list and doctor, and the chip a board command
// is told to find where it sits.
#pragma once

#include "Backend.h"
#include "CommandLine.h"

#include <QString>

#include <optional>
#include <vector>

namespace kdr740::cli {

// Every chip and board the device list sees; none when the listing fails.
std::optional<std::vector<device::DeviceInfo>> listChips();

// "0403:6014".
QString vidPid(std::uint32_t id);
// "high", "full" or "unknown".
QString speedName(device::UsbSpeed speed);

// For as long as it lives, the device list shows only the chip at the invocation's location,
// and the invocation names it by its serial too (empty for a blank chip), so that the command
// opens it by serial as the window would and can take no other.
class ChipAtLocation {
public:
    ChipAtLocation() = default;
    ~ChipAtLocation();
    ChipAtLocation(const ChipAtLocation &) = delete;
    ChipAtLocation &operator=(const ChipAtLocation &) = delete;

    // False with `error` when no chip sits there.
    bool select(Invocation &invocation, QString &error);

private:
    bool active_ = false;
};

} // namespace kdr740::cli
