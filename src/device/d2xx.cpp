// The function table over the process-wide device list.
#include "d2xx.h"

#include "DeviceList.h"

#include <algorithm>
#include <cstring>
#include <string>

using kdr740::device::Device;
using kdr740::device::DeviceInfo;
using kdr740::device::DeviceList;

namespace {

// Truncates to fit and always terminates.
void copyText(const std::string &text, char *out, int size) {
    // `size` must be at least 1, as size - 1 is converted to an unsigned type. With size 16, a
    // 20-character text keeps 15 characters and the NUL lands at index 15.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Resolves the handle, then runs `call` on the device before returning, which is why the lambdas
// below may capture their arguments by reference. The local shared pointer keeps the Device object
// alive during the call even if another thread closes the handle.
template <typename Call> FT_STATUS withDevice(FT_HANDLE handle, Call call) {
    const std::shared_ptr<Device> device = DeviceList::instance().find(handle);
    if (!device)
        return FT_INVALID_HANDLE;
    return call(*device);
}

} // namespace

extern "C" {

FT_STATUS FT_CreateDeviceInfoList(std::uint32_t *numDevs) {
    if (!numDevs)
        return FT_INVALID_PARAMETER;
    return DeviceList::instance().createInfoList(*numDevs);
}

FT_STATUS FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t *flags, std::uint32_t *type,
                                 std::uint32_t *id, std::uint32_t *locId, char *serialNumber,
                                 char *description, FT_HANDLE *handle) {
    DeviceInfo info;
    FT_HANDLE openHandle = nullptr;
    // The query fills locals first, so a failed one leaves the caller's outputs untouched.
    const FT_STATUS status = DeviceList::instance().infoDetail(index, info, openHandle);
    if (status != FT_OK)
        return status;
    // Outputs the caller has no use for may be null.
    if (flags)
        *flags = info.flags;
    if (type)
        *type = info.type;
    if (id)
        *id = info.id;
    if (locId)
        *locId = info.locationId;
    // No buffer length is passed in, so the caller's array must have room for the full constant:
    // 16 bytes here and 64 for the description.
    if (serialNumber)
        copyText(info.serial, serialNumber, FT_SERIAL_NUMBER_SIZE);
    if (description)
        copyText(info.description, description, FT_DESCRIPTION_SIZE);
    if (handle)
        *handle = openHandle;
    return FT_OK;
}

FT_STATUS FT_OpenEx(const void *arg, std::uint32_t flags, FT_HANDLE *handle) {
    // Opening by serial number is the one way supported; other flag values are refused before
    // `arg` is looked at as text.
    if (!arg || !handle || flags != FT_OPEN_BY_SERIAL_NUMBER)
        return FT_INVALID_PARAMETER;
    return DeviceList::instance().openBySerial(static_cast<const char *>(arg), *handle);
}

FT_STATUS FT_SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) {
    return withDevice(handle, [&](Device &d) { return d.setBitMode(mask, mode); });
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
    return withDevice(handle, [&](Device &d) { return d.setLatencyTimer(milliseconds); });
}

FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t inTransferSize,
                              std::uint32_t outTransferSize) {
    return withDevice(
        handle, [&](Device &d) { return d.setUsbParameters(inTransferSize, outTransferSize); });
}

FT_STATUS FT_SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl, std::uint8_t xon,
                            std::uint8_t xoff) {
    return withDevice(handle, [&](Device &d) { return d.setFlowControl(flowControl, xon, xoff); });
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    // Closing is the list's work, since the list is what resolves handles; withDevice would only
    // reach the device behind one.
    return DeviceList::instance().close(handle);
}

FT_STATUS FT_Purge(FT_HANDLE handle, std::uint32_t mask) {
    return withDevice(handle, [&](Device &d) { return d.purge(mask); });
}

FT_STATUS FT_GetStatus(FT_HANDLE handle, std::uint32_t *rxBytes, std::uint32_t *txBytes,
                       std::uint32_t *eventStatus) {
    return withDevice(handle, [&](Device &d) {
        // Checked inside the lambda, so a bad handle is reported ahead of a bad pointer. The
        // braces matter: the enumerator has the enum's type, and a lambda whose returns differ in
        // type does not compile.
        if (!rxBytes || !txBytes || !eventStatus)
            return FT_STATUS{FT_INVALID_PARAMETER};
        return d.getStatus(*rxBytes, *txBytes, *eventStatus);
    });
}

FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, std::uint32_t bytesToRead,
                  std::uint32_t *bytesReturned) {
    return withDevice(handle, [&](Device &d) {
        // A null buffer is accepted for a read of zero bytes, but the count output is needed even
        // then.
        if (!bytesReturned || (!buffer && bytesToRead > 0))
            return FT_STATUS{FT_INVALID_PARAMETER};
        return d.read(static_cast<std::uint8_t *>(buffer), bytesToRead, *bytesReturned);
    });
}

FT_STATUS FT_Write(FT_HANDLE handle, void *buffer, std::uint32_t bytesToWrite,
                   std::uint32_t *bytesWritten) {
    return withDevice(handle, [&](Device &d) {
        if (!bytesWritten || (!buffer && bytesToWrite > 0))
            return FT_STATUS{FT_INVALID_PARAMETER};
        // The buffer is only read, although the signature takes it as non-const. No stop flag goes
        // along here, unlike in writeUnlessStopped.
        return d.write(static_cast<const std::uint8_t *>(buffer), bytesToWrite, *bytesWritten);
    });
}

} // extern "C"
