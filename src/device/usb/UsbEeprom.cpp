#include "UsbEeprom.h"

#include "../EepromImage.h"

#include <ftdi.h>
#include <libusb.h>

#include <string>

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

// Word by word: libftdi's whole-image read guesses the size with a string search that runs
// past an image holding no zero byte.
bool readImage(ftdi_context *ftdi, std::vector<std::uint8_t> &image) {
    image.assign(eepromImage::kReadBytes, 0);
    for (std::size_t word = 0; word < image.size() / 2; ++word) {
        unsigned short value = 0;
        if (ftdi_read_eeprom_location(ftdi, static_cast<int>(word), &value) != 0)
            return false;
        image[2 * word] = static_cast<std::uint8_t>(value);
        image[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    return true;
}

// Word writes go as vendor requests of their own: libftdi writes only whole images.
bool writeWord(ftdi_context *ftdi, std::size_t word, std::uint16_t value) {
    return libusb_control_transfer(ftdi->usb_dev, 0x40, SIO_WRITE_EEPROM_REQUEST, value,
                                   static_cast<std::uint16_t>(word), nullptr, 0,
                                   ftdi->usb_write_timeout) >= 0;
}

// Runs `writes` as libftdi's own EEPROM write does: reset, modem status and a latency of 119
// ms first, the latency as it was after. `warning` says when it could not be set back.
template <typename Writes>
FT_STATUS withWritesEnabled(ftdi_context *ftdi, std::string &warning, Writes writes) {
    unsigned char latency = 16;
    if (ftdi_get_latency_timer(ftdi, &latency) != 0)
        return FT_IO_ERROR;
    unsigned short status = 0;
    if (ftdi_usb_reset(ftdi) != 0 || ftdi_poll_modem_status(ftdi, &status) != 0 ||
        ftdi_set_latency_timer(ftdi, 0x77) != 0)
        return FT_IO_ERROR;
    const FT_STATUS result = writes();
    // The EEPROM is what matters; the timer is back to its own value at the next plug-in.
    if (ftdi_set_latency_timer(ftdi, latency) != 0)
        warning = "the latency timer could not be set back to " + std::to_string(latency) +
                  " ms (it is 119 ms until the chip is plugged in again)";
    return result;
}

} // namespace

FT_STATUS readEeprom(ftdi_context *ftdi, EepromContents &out) {
    out = EepromContents{};
    std::vector<std::uint8_t> image;
    if (!readImage(ftdi, image))
        return FT_IO_ERROR;
    out = eepromImage::decode(chipOf(ftdi->type), image);
    return FT_OK;
}

FT_STATUS writeEeprom(ftdi_context *ftdi, const std::vector<std::uint8_t> &image,
                      std::string &warning) {
    std::vector<std::uint8_t> current;
    if (!readImage(ftdi, current))
        return FT_IO_ERROR;
    return withWritesEnabled(ftdi, warning, [&] {
        // Only changed words: each write is a moment in which a pulled cable spoils that word.
        for (std::size_t word = 0; word < image.size() / 2; ++word) {
            const std::size_t at = 2 * word;
            if (image[at] == current[at] && image[at + 1] == current[at + 1])
                continue;
            if (!writeWord(ftdi, word, static_cast<std::uint16_t>(image[at] | image[at + 1] << 8)))
                return FT_STATUS{FT_IO_ERROR};
        }
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS probeEepromPart(ftdi_context *ftdi, std::size_t &bytes) {
    bytes = 0;
    std::vector<std::uint8_t> current;
    if (!readImage(ftdi, current))
        return FT_IO_ERROR;
    if (!eepromImage::isBlank(current))
        return FT_INVALID_PARAMETER;
    constexpr std::uint16_t kMark = 0x4b44;
    auto read = [&](int word, unsigned short &value) {
        return ftdi_read_eeprom_location(ftdi, word, &value) == 0;
    };
    std::string warning; // what the probe leaves otherwise is the write's to tell
    return withWritesEnabled(ftdi, warning, [&] {
        if (!writeWord(ftdi, 0, kMark))
            return FT_STATUS{FT_IO_ERROR};
        unsigned short first = 0, at64 = 0, at128 = 0;
        const bool answered = read(0, first) && read(64, at64) && read(128, at128);
        // Blank again whatever was read: a part left with the mark would hold a bad image.
        if (!writeWord(ftdi, 0, 0xffff) || !answered)
            return FT_STATUS{FT_IO_ERROR};
        // A 93C46 has 64 words and a 93C56 128: addresses past the end wrap to the start.
        bytes = first != kMark ? 0 : at64 == kMark ? 128 : at128 == kMark ? 256 : 512;
        return FT_STATUS{FT_OK};
    });
}

} // namespace kdr740::device::usb
