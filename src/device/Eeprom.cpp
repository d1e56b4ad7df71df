/*
 * Reaches a chip's EEPROM by handle and puts chip, channel and driver values into words. The three
 * EEPROM calls find the device in DeviceList and hold a shared pointer to it throughout, so a
 * close on another thread can't free it midway.
 */
#include "Eeprom.h"

#include "DeviceList.h"

namespace kdr740::device {

const char *chipName(ChipType chip) {
    switch (chip) {
    case ChipType::Am:
        return "FT8U232AM";
    case ChipType::Bm:
        return "FT232BM";
    case ChipType::Ft2232C:
        return "FT2232C";
    case ChipType::Ft232R:
        return "FT232R";
    case ChipType::Ft2232H:
        return "FT2232H";
    case ChipType::Ft4232H:
        return "FT4232H";
    case ChipType::Ft232H:
        return "FT232H";
    case ChipType::Ft230X:
        return "FT230X";
    case ChipType::Unknown:
        break;
    }
    // Outside the switch, which has no default label, so a compiler can still warn about an
    // enumerator without a case.
    return "unknown chip";
}

const char *channelTypeName(ChannelType type) {
    switch (type) {
    case ChannelType::Uart:
        return "UART";
    case ChannelType::Fifo245:
        return "245 FIFO";
    case ChannelType::CpuFifo:
        return "CPU FIFO";
    case ChannelType::Opto:
        return "opto";
    case ChannelType::Ft1284:
        return "FT1284";
    case ChannelType::Unknown:
        break;
    }
    return "unknown";
}

const char *driverName(ChannelDriver driver) {
    return driver == ChannelDriver::Vcp ? "VCP" : "D2XX";
}

FT_STATUS readEeprom(FT_HANDLE handle, EepromContents &out) {
    const std::shared_ptr<Device> device = DeviceList::instance().find(handle);
    if (!device)
        return FT_INVALID_HANDLE;
    // Nothing from an earlier read survives a failed one; with an invalid handle `out` stays
    // untouched.
    out = EepromContents{};
    return device->readEeprom(out);
}

FT_STATUS writeEeprom(FT_HANDLE handle, const std::vector<std::uint8_t> &image,
                      std::string *warning) {
    const std::shared_ptr<Device> device = DeviceList::instance().find(handle);
    if (!device)
        return FT_INVALID_HANDLE;
    if (image.size() != 128 && image.size() != 256)
        return FT_INVALID_PARAMETER;
    std::string note;
    const FT_STATUS status = device->writeEeprom(image, note);
    // Replaced even when the write fails, so an old warning can't linger. The early returns above
    // leave it alone.
    if (warning)
        *warning = std::move(note);
    return status;
}

FT_STATUS probeEepromPart(FT_HANDLE handle, std::size_t &bytes) {
    // Set before the lookup, so an invalid handle also yields 0.
    bytes = 0;
    const std::shared_ptr<Device> device = DeviceList::instance().find(handle);
    if (!device)
        return FT_INVALID_HANDLE;
    return device->probeEepromPart(bytes);
}

} // namespace kdr740::device
