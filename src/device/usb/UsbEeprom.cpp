#include "UsbEeprom.h"

#include "../EepromImage.h"

#include <ftdi.h>
#include <libusb.h>

#include <array>

namespace kdr740::device::usb {

namespace {

ChipType chipOf(int type) {
    switch (type) {
    case TYPE_AM:
        return ChipType::Am;
    case TYPE_BM:
        return ChipType::Bm;
    case TYPE_2232C:
        return ChipType::Ft2232C;
    case TYPE_R:
        return ChipType::Ft232R;
    case TYPE_2232H:
        return ChipType::Ft2232H;
    case TYPE_4232H:
        return ChipType::Ft4232H;
    case TYPE_232H:
        return ChipType::Ft232H;
    case TYPE_230X:
        return ChipType::Ft230X;
    default:
        return ChipType::Unknown;
    }
}

ChannelType channelTypeOf(int value) {
    switch (value) {
    case CHANNEL_IS_UART:
        return ChannelType::Uart;
    case CHANNEL_IS_FIFO:
        return ChannelType::Fifo245;
    case CHANNEL_IS_OPTO:
        return ChannelType::Opto;
    case CHANNEL_IS_CPU:
        return ChannelType::CpuFifo;
    case CHANNEL_IS_FT1284:
        return ChannelType::Ft1284;
    default:
        return ChannelType::Unknown;
    }
}

bool channel(ftdi_context *ftdi, ftdi_eeprom_value type, ftdi_eeprom_value driver,
             ChannelSetting &out) {
    int typeValue = 0, driverValue = 0;
    if (ftdi_get_eeprom_value(ftdi, type, &typeValue) != 0 ||
        ftdi_get_eeprom_value(ftdi, driver, &driverValue) != 0)
        return false;
    out = {channelTypeOf(typeValue), driverValue ? ChannelDriver::Vcp : ChannelDriver::D2xx};
    return true;
}

} // namespace

FT_STATUS readEeprom(ftdi_context *ftdi, EepromContents &out) {
    out = EepromContents{};
    out.chip = chipOf(ftdi->type);
    if (ftdi_read_eeprom(ftdi) != 0)
        return FT_IO_ERROR;
    std::array<unsigned char, eepromImage::kReadBytes> buffer{};
    if (ftdi_get_eeprom_buf(ftdi, buffer.data(), static_cast<int>(buffer.size())) != 0)
        return FT_IO_ERROR;
    out.image.assign(buffer.begin(), buffer.end());
    // libftdi's decode would read a blank image through a size of -1, and strings wherever
    // their offsets point: both are told here before it runs.
    if (eepromImage::isBlank(out.image)) {
        out.blank = true;
        return FT_OK;
    }
    int size = 0;
    if (ftdi_get_eeprom_value(ftdi, CHIP_SIZE, &size) != 0 ||
        (size != 0x40 && size != 0x80 && size != 0x100))
        return FT_OTHER_ERROR;
    out.size = static_cast<std::size_t>(size);
    // Checked first so that libftdi does not print its own complaint on stderr; FT230X
    // leaves a region out of the sum, which only libftdi knows.
    if (out.chip != ChipType::Ft230X && !eepromImage::checksumMatches(out.image, out.size)) {
        out.badChecksum = true;
        return FT_OK;
    }
    if (!eepromImage::stringsFit(out.image, out.size))
        return FT_OTHER_ERROR;
    if (ftdi_eeprom_decode(ftdi, 0) != 0) {
        out.badChecksum = true;
        return FT_OK;
    }
    // libftdi hands out null strings as a crash: ask only for those the image holds.
    std::array<char, 128> manufacturer{}, product{}, serial{};
    const bool has[3] = {out.image[0x0f] >= 2, out.image[0x11] >= 2, out.image[0x13] >= 2};
    if (ftdi_eeprom_get_strings(
            ftdi, has[0] ? manufacturer.data() : nullptr, static_cast<int>(manufacturer.size()),
            has[1] ? product.data() : nullptr, static_cast<int>(product.size()),
            has[2] ? serial.data() : nullptr, static_cast<int>(serial.size())) != 0)
        return FT_OTHER_ERROR;
    out.manufacturer = manufacturer.data();
    out.product = product.data();
    out.serial = serial.data();

    ChannelSetting a;
    const bool hasChannels = out.chip == ChipType::Ft232H || out.chip == ChipType::Ft2232H ||
                             out.chip == ChipType::Ft2232C || out.chip == ChipType::Ft4232H;
    if (hasChannels) {
        if (!channel(ftdi, CHANNEL_A_TYPE, CHANNEL_A_DRIVER, a))
            return FT_OTHER_ERROR;
        out.channels.push_back(a);
    }
    if (out.chip == ChipType::Ft2232H || out.chip == ChipType::Ft2232C) {
        ChannelSetting b;
        if (!channel(ftdi, CHANNEL_B_TYPE, CHANNEL_B_DRIVER, b))
            return FT_OTHER_ERROR;
        out.channels.push_back(b);
    }
    return FT_OK;
}

FT_STATUS writeEeprom(ftdi_context *ftdi, const std::vector<std::uint8_t> &image) {
    if (ftdi_read_eeprom(ftdi) != 0)
        return FT_IO_ERROR;
    std::array<unsigned char, eepromImage::kReadBytes> current{};
    if (ftdi_get_eeprom_buf(ftdi, current.data(), static_cast<int>(current.size())) != 0)
        return FT_IO_ERROR;
    unsigned char latency = 16;
    if (ftdi_get_latency_timer(ftdi, &latency) != 0)
        return FT_IO_ERROR;
    // The sequence libftdi's own EEPROM write starts with; it leaves the latency changed.
    unsigned short status = 0;
    if (ftdi_usb_reset(ftdi) != 0 || ftdi_poll_modem_status(ftdi, &status) != 0 ||
        ftdi_set_latency_timer(ftdi, 0x77) != 0)
        return FT_IO_ERROR;
    FT_STATUS result = FT_OK;
    // Only changed words: each write is a moment in which a pulled cable spoils that word.
    for (std::size_t word = 0; word < image.size() / 2; ++word) {
        const std::size_t at = 2 * word;
        if (image[at] == current[at] && image[at + 1] == current[at + 1])
            continue;
        const auto value = static_cast<std::uint16_t>(image[at] | image[at + 1] << 8);
        if (libusb_control_transfer(ftdi->usb_dev, 0x40, SIO_WRITE_EEPROM_REQUEST, value,
                                    static_cast<std::uint16_t>(word), nullptr, 0,
                                    ftdi->usb_write_timeout) < 0) {
            result = FT_IO_ERROR;
            break;
        }
    }
    if (ftdi_set_latency_timer(ftdi, latency) != 0 && result == FT_OK)
        result = FT_IO_ERROR;
    return result;
}

} // namespace kdr740::device::usb
