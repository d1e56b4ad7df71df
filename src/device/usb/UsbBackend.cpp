/*
 * Lists the FTDI chips on the bus and opens one of them by its path. Both list() and open() take a
 * fresh device list from libusb, filter and sort it, and drop it on return. Listing opens each
 * chip briefly to read its strings, while open() hands the matching device to UsbDevice. The
 * libusb context is shared with the opened devices.
 */
#include "UsbBackend.h"

#include "ChipPath.h"
#include "ChipQuery.h"
#include "UsbDevice.h"

#include <libusb.h>

#include <algorithm>
#include <array>

namespace kdr740::device {

namespace {

using usb::ChipPath;

constexpr std::uint16_t kFtdiVendor = 0x0403;
// FT232R/FT245R, FT2232, FT4232H, FT232H, FT-X.
constexpr std::array<std::uint16_t, 5> kFtdiProducts = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};
// Room for two high-speed packets at least, or the reader could never ask for data.
constexpr std::size_t kMinQueueBytes = 1024;

// The device pointer is borrowed from the UsbDeviceList it came from, so a Chip must not be used
// after that list is gone.
struct Chip {
    libusb_device *device;
    libusb_device_descriptor descriptor;
    ChipPath path;
};

// The devices libusb knows of, referenced for as long as this lives.
class UsbDeviceList {
public:
    explicit UsbDeviceList(libusb_context *context)
        : count_(libusb_get_device_list(context, &devices_)) {}
    ~UsbDeviceList() {
        // The 1 also drops the list's reference on each device. A device opened meanwhile stays
        // valid, since its libusb handle holds a reference of its own.
        if (count_ >= 0)
            libusb_free_device_list(devices_, 1);
    }
    UsbDeviceList(const UsbDeviceList &) = delete;
    UsbDeviceList &operator=(const UsbDeviceList &) = delete;

    bool ok() const { return count_ >= 0; }

    // FTDI chips only, in bus/port order so the listing order stays put.
    std::vector<Chip> ftdiChips() const {
        std::vector<Chip> chips;
        // A failed listing has a negative count, so the loop does not run and the result is empty.
        for (ssize_t i = 0; i < count_; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(devices_[i], &descriptor) != LIBUSB_SUCCESS)
                continue;
            if (descriptor.idVendor != kFtdiVendor ||
                std::find(kFtdiProducts.begin(), kFtdiProducts.end(), descriptor.idProduct) ==
                    kFtdiProducts.end())
                continue;
            chips.push_back({devices_[i], descriptor, ChipPath::of(devices_[i])});
        }
        // Compares the bus first, then the ports one by one as numbers: 1-1.4 comes before 1-2,
        // and 1-2 before 1-10.
        std::sort(chips.begin(), chips.end(),
                  [](const Chip &a, const Chip &b) { return a.path < b.path; });
        return chips;
    }

private:
    // Must stay declared before count_. Members are initialised in this order, and the call that
    // sets count_ also fills devices_; the other way round, the nullptr would overwrite the list.
    libusb_device **devices_ = nullptr;
    ssize_t count_;
};

DeviceInfo describe(const Chip &chip) {
    DeviceInfo info;
    // Vendor in the upper half, product in the lower: 0x0403 and 0x6001 give 0x04036001.
    info.id = std::uint32_t{chip.descriptor.idVendor} << 16 | chip.descriptor.idProduct;
    info.key = chip.path.key();
    info.locationId = chip.path.locationId();
    info.location = chip.path.location();
    switch (libusb_get_device_speed(chip.device)) {
    case LIBUSB_SPEED_HIGH:
        info.speed = UsbSpeed::High;
        break;
    case LIBUSB_SPEED_FULL:
    case LIBUSB_SPEED_LOW:
        info.speed = UsbSpeed::Full;
        break;
    default:
        break;
    }
    bool denied = false;
    // A chip that cannot be opened is still described, with the reason in `unavailable` and
    // without its strings.
    libusb_device_handle *handle = usb::openForQuery(chip.device, info.unavailable, &denied);
    info.permitted = !denied;
    info.kernelDriver = usb::boundDriver(info.location, handle);
    if (handle) {
        info.serial = usb::readString(handle, chip.descriptor.iSerialNumber);
        info.description = usb::readString(handle, chip.descriptor.iProduct);
        libusb_close(handle);
    }
    return info;
}

class UsbBackend final : public Backend {
public:
    UsbBackend(std::shared_ptr<libusb_context> context, std::size_t queueBytes)
        : context_(std::move(context)), queueBytes_(queueBytes) {}

    FT_STATUS list(std::vector<DeviceInfo> &out) override {
        UsbDeviceList devices(context_.get());
        if (!devices.ok())
            return FT_OTHER_ERROR;
        // Appends to `out` without clearing it first.
        for (const Chip &chip : devices.ftdiChips())
            out.push_back(describe(chip));
        return FT_OK;
    }

    std::unique_ptr<Device> open(const DeviceInfo &info, FT_STATUS &status,
                                 OpenFailure &why) override {
        UsbDeviceList devices(context_.get());
        // The key names a socket, not a chip, so the serial from the listing goes along for
        // UsbDevice::open() to compare.
        for (const Chip &chip : devices.ftdiChips())
            if (chip.path.key() == info.key)
                return usb::UsbDevice::open(context_, chip.device, info.serial, queueBytes_, status,
                                            why);
        status = FT_DEVICE_NOT_FOUND;
        return nullptr;
    }

private:
    std::shared_ptr<libusb_context> context_;
    std::size_t queueBytes_;
};

} // namespace

std::unique_ptr<Backend> makeUsbBackend() {
    return makeUsbBackend(UsbBackendOptions{});
}

std::unique_ptr<Backend> makeUsbBackend(const UsbBackendOptions &options) {
    libusb_context *context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS)
        return nullptr;
    // The context ends with its last owner, through libusb_exit. An open device holds a share, so
    // it may outlive the backend.
    return std::make_unique<UsbBackend>(std::shared_ptr<libusb_context>(context, &libusb_exit),
                                        std::max(options.receiveQueueBytes, kMinQueueBytes));
}

} // namespace kdr740::device
