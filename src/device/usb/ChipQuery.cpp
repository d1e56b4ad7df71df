/*
 * Asks a chip for its details through plain libusb calls and sysfs. openForQuery() yields the
 * handle the other two work with, and its caller must close it.
 */
#include "ChipQuery.h"

#include "ChipPath.h"
#include "PermissionNotice.h"

#include <libusb.h>

#include <filesystem>
#include <system_error>

namespace kdr740::device::usb {

libusb_device_handle *openForQuery(libusb_device *device, std::string &whyNot, bool *denied) {
    libusb_device_handle *handle = nullptr;
    const int rc = libusb_open(device, &handle);
    if (rc == LIBUSB_SUCCESS)
        return handle;
    // Written only on failure, so the caller sets it to false beforehand.
    if (denied)
        *denied = rc == LIBUSB_ERROR_ACCESS;
    if (rc == LIBUSB_ERROR_ACCESS) {
        reportNoPermission(ChipPath::of(device));
        whyNot = "no permission to open it (see the udev rules)";
    } else {
        whyNot = libusb_strerror(static_cast<libusb_error>(rc));
    }
    return nullptr;
}

std::string readString(libusb_device_handle *handle, std::uint8_t index) {
    if (index == 0)
        return {};
    unsigned char text[256];
    // Errors come back as negative lengths, so the test for a positive length also keeps them out
    // of the string's size.
    const int length = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    return length > 0 ? std::string(reinterpret_cast<const char *>(text), length) : std::string();
}

std::string boundDriver(const std::string &location, libusb_device_handle *handle) {
    std::error_code error;
    // Needs no handle, so a chip that could not be opened can still show its driver. The last part
    // of the link's target is the driver's name.
    const auto link =
        std::filesystem::read_symlink("/sys/bus/usb/devices/" + location + ":1.0/driver", error);
    if (!error && !link.filename().empty())
        return link.filename().string();
    // An error code here is negative, hence the comparison with 1.
    if (handle && libusb_kernel_driver_active(handle, 0) == 1)
        return "a kernel driver";
    return {};
}

} // namespace kdr740::device::usb
