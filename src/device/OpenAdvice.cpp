/*
 * Maps the failure kind that DeviceList keeps for the last open to a fixed line of advice; a kind
 * without advice leaves the switch and gives an empty string.
 */
#include "OpenAdvice.h"

#include "DeviceList.h"

namespace kdr740::device {

std::string whyOpenFailed() {
    switch (DeviceList::lastOpenFailure()) {
    case OpenFailure::NoPermission:
        return "This user may not open the chip: install the udev rules "
               "(packaging/udev, see the README) and plug the chip in again.";
    case OpenFailure::Busy:
        return "The chip is in use: another program has it open, or a kernel driver will not "
               "let go of it; close that program and try again.";
    case OpenFailure::Unknown:
        break;
    }
    return {};
}

} // namespace kdr740::device
