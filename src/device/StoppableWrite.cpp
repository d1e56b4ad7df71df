/*
 * Resolves the handle through the device list and passes the write on with the caller's stop flag.
 */
#include "StoppableWrite.h"

#include "DeviceList.h"

namespace kdr740::device {

FT_STATUS writeUnlessStopped(FT_HANDLE handle, const std::uint8_t *buffer, std::uint32_t count,
                             std::uint32_t &written, const std::atomic<bool> &stop) {
    written = 0;
    // Holding the shared pointer keeps the Device object alive until the write returns, even if
    // the handle is closed meanwhile.
    const std::shared_ptr<Device> device = DeviceList::instance().find(handle);
    if (!device)
        return FT_INVALID_HANDLE;
    if (!buffer && count > 0)
        return FT_INVALID_PARAMETER;
    return device->write(buffer, count, written, &stop);
}

} // namespace kdr740::device
