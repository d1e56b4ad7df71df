#include "ChipQuery.h"

#include "ChipPath.h"
#include "PermissionNotice.h"

#include <libusb.h>

namespace kdr740::device::usb {

libusb_device_handle *openForQuery(libusb_device *device, std::string &whyNot) {
    libusb_device_handle *handle = nullptr;
    const int rc = libusb_open(device, &handle);
    if (rc == LIBUSB_SUCCESS)
        return handle;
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
    const int length = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    return length > 0 ? std::string(reinterpret_cast<const char *>(text), length) : std::string();
}

} // namespace kdr740::device::usb
