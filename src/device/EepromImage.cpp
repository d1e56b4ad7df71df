/*
 * Translates between raw EEPROM bytes and settings, without touching a device. decode() goes from
 * blank check to part size to checksum, and reads strings and channels only once the sum holds.
 * build() goes the other way: settings, then strings, then the checksum over all of it. Both rest
 * on the same offsets, type codes and driver bits, so a change to one side of a pair such as
 * putString() and readString() needs the other changed too.
 */
#include "EepromImage.h"

#include <algorithm>

namespace kdr740::device::eepromImage {

namespace {

// On the FT232H, 0x08 is the FT1284 channel type, so its driver bit sits one higher.
constexpr std::uint8_t kVcp232H = 0x10;
constexpr std::uint8_t kVcp = 0x08;
constexpr std::size_t kStringsStart = 0xa0;
// Where each string's offset and length are kept.
constexpr std::size_t kManufacturerAt = 0x0e;
constexpr std::size_t kProductAt = 0x10;
constexpr std::size_t kSerialAt = 0x12;

std::uint8_t driverBit(ChipType chip) {
    return chip == ChipType::Ft232H ? kVcp232H : kVcp;
}

// Offset into the part: the stored value carries 0x80 for parts of 128 bytes.
std::size_t stringOffset(const std::vector<std::uint8_t> &image, std::size_t at, std::size_t size) {
    // Works because the size is a power of two: a stored 0xa0 means 0x20 in a 128-byte part and
    // 0xa0 in a 256-byte one.
    return image[at] & (size - 1);
}

// The length counts a two-byte header plus two bytes per character, so 10 means four characters.
// Only the low byte of each is kept. Nothing here checks the bounds: stringsFit() must have passed
// first.
std::string readString(const std::vector<std::uint8_t> &image, std::size_t at, std::size_t size) {
    const std::size_t length = image[at + 1];
    if (length < 2)
        return {};
    const std::size_t offset = stringOffset(image, at, size);
    std::string text;
    for (std::size_t i = offset + 2; i + 1 < offset + length; i += 2)
        text += static_cast<char>(image[i]);
    return text;
}

// Text beyond `room` is cut off: 32 bytes hold 15 characters. `room` must be at least 2, or the
// unsigned subtraction wraps. Empty text still takes a two-byte header, which reads back as empty.
// `next` moves past the string, ready for the following one.
void putString(std::vector<std::uint8_t> &image, std::size_t at, std::size_t &next,
               const std::string &text, std::size_t room) {
    const std::size_t chars = std::min(text.size(), (room - 2) / 2);
    const std::size_t length = 2 + 2 * chars;
    image[at] = static_cast<std::uint8_t>(next | 0x80);
    image[at + 1] = static_cast<std::uint8_t>(length);
    image[next] = static_cast<std::uint8_t>(length);
    image[next + 1] = 0x03; // string descriptor
    for (std::size_t i = 0; i < chars; ++i) {
        image[next + 2 + 2 * i] = static_cast<std::uint8_t>(text[i]);
        image[next + 3 + 2 * i] = 0;
    }
    next += length;
}

// The FT230X keeps a user area (words 0x12 to 0x3f) out of its sum, over a 256-byte image.
bool ft230xChecksumMatches(const std::vector<std::uint8_t> &image) {
    if (image.size() < kReadBytes)
        return false;
    std::uint16_t sum = 0xaaaa;
    for (std::size_t word = 0; word + 1 < kReadBytes / 2; ++word) {
        // Jumps inside the body, so word 0x40 is summed in this same pass. The final word is the
        // stored sum and stays out of the loop.
        if (word == 0x12)
            word = 0x40;
        sum ^= static_cast<std::uint16_t>(image[2 * word] | image[2 * word + 1] << 8);
        sum = static_cast<std::uint16_t>(sum << 1 | sum >> 15);
    }
    return sum == static_cast<std::uint16_t>(image[kReadBytes - 2] | image[kReadBytes - 1] << 8);
}

} // namespace

// An image without bytes counts as blank too, so decode() goes no further with it.
bool isBlank(const std::vector<std::uint8_t> &image) {
    return std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0xff; });
}

// Word addresses wrap in a 128-byte part, so a 256-byte read shows its contents twice; equal
// halves therefore mean 128.
std::size_t partSize(const std::vector<std::uint8_t> &image) {
    if (image.size() == 256 && std::equal(image.begin(), image.begin() + 128, image.begin() + 128))
        return 128;
    return image.size();
}

std::uint16_t checksum(const std::vector<std::uint8_t> &image, std::size_t size) {
    std::uint16_t sum = 0xaaaa;
    // Stops before the last word, where the sum itself is kept.
    for (std::size_t i = 0; i + 2 < size; i += 2) {
        sum ^= static_cast<std::uint16_t>(image[i] | image[i + 1] << 8);
        // Rotates left by one; the cast drops the bit that the int arithmetic carried past 16. A
        // first word of 0 turns 0xaaaa into 0x5555.
        sum = static_cast<std::uint16_t>(sum << 1 | sum >> 15);
    }
    return sum;
}

bool checksumMatches(const std::vector<std::uint8_t> &image, std::size_t size) {
    if (size < 4 || size > image.size())
        return false;
    const std::uint16_t stored = static_cast<std::uint16_t>(image[size - 2] | image[size - 1] << 8);
    return stored == checksum(image, size);
}

// Has to be the last change to an image, as any later byte would break the sum. The image must
// hold at least `size` bytes.
void storeChecksum(std::vector<std::uint8_t> &image, std::size_t size) {
    const std::uint16_t sum = checksum(image, size);
    image[size - 2] = static_cast<std::uint8_t>(sum);
    image[size - 1] = static_cast<std::uint8_t>(sum >> 8);
}

bool stringsFit(const std::vector<std::uint8_t> &image, std::size_t size) {
    if (size < 0x20 || size > image.size())
        return false;
    for (std::size_t at : {kManufacturerAt, kProductAt, kSerialAt}) {
        const std::size_t length = image[at + 1];
        // Length 0 is an absent string and passes whatever its offset. One string reaching past
        // the part fails the whole check, and decode() then leaves all three empty.
        if (length != 0 && stringOffset(image, at, size) + length > size)
            return false;
    }
    return true;
}

// Little-endian words at bytes 2, 4 and 6, where build() puts them. A shorter image gives an empty
// identity.
Identity identityOf(const std::vector<std::uint8_t> &image) {
    if (image.size() < 8)
        return {};
    auto word = [&](std::size_t at) {
        return static_cast<std::uint16_t>(image[at] | image[at + 1] << 8);
    };
    return {word(2), word(4), word(6)};
}

Identity defaultIdentity(ChipType chip) {
    if (chip == ChipType::Ft232H)
        return {0x0403, 0x6014, 0x0900};
    if (chip == ChipType::Ft2232H)
        return {0x0403, 0x6010, 0x0700};
    return {};
}

// 0 means the type of that channel can't be told, which ends the loop in decode(). The FT2232H
// mask stops at 0x07 because 0x08 is its driver bit.
std::uint8_t channelTypeMask(ChipType chip, int channel) {
    if (chip == ChipType::Ft232H && channel == 0)
        return 0x0f;
    if (chip == ChipType::Ft2232H && (channel == 0 || channel == 1))
        return 0x07;
    return 0;
}

std::uint8_t channelTypeCode(ChannelType type) {
    switch (type) {
    case ChannelType::Fifo245:
        return 0x01;
    case ChannelType::Opto:
        return 0x02;
    case ChannelType::CpuFifo:
        return 0x04;
    case ChannelType::Ft1284:
        return 0x08;
    // Unknown shares the UART's code, so it reads back as a UART.
    case ChannelType::Uart:
    case ChannelType::Unknown:
        break;
    }
    return 0x00;
}

// Expects the byte already masked, since a driver bit left in would match no case. Combined bits
// such as 0x03 give Unknown.
ChannelType channelTypeOf(std::uint8_t code) {
    switch (code) {
    case 0x00:
        return ChannelType::Uart;
    case 0x01:
        return ChannelType::Fifo245;
    case 0x02:
        return ChannelType::Opto;
    case 0x04:
        return ChannelType::CpuFifo;
    case 0x08:
        return ChannelType::Ft1284;
    default:
        return ChannelType::Unknown;
    }
}

std::vector<std::uint8_t> build(const ImageSettings &wanted) {
    // Any size other than 128 gives the larger image.
    const std::size_t size = wanted.size == 128 ? 128 : kReadBytes;
    std::vector<std::uint8_t> image(size, 0x00);
    const bool dual = wanted.chip == ChipType::Ft2232H;
    const std::uint8_t vcp = wanted.driver == ChannelDriver::Vcp ? driverBit(wanted.chip) : 0;
    image[0] = static_cast<std::uint8_t>(channelTypeCode(wanted.channelA) | vcp);
    if (dual)
        image[1] = static_cast<std::uint8_t>(channelTypeCode(wanted.channelB) | vcp);
    const Identity identity = defaultIdentity(dual ? ChipType::Ft2232H : ChipType::Ft232H);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint16_t value = i == 0   ? identity.vendor
                                    : i == 1 ? identity.product
                                             : identity.release;
        image[2 + 2 * i] = static_cast<std::uint8_t>(value);
        image[3 + 2 * i] = static_cast<std::uint8_t>(value >> 8);
    }
    image[8] = 0x80; // bus powered
    image[9] = 50;   // 100 mA
    image[10] = wanted.serial.empty() ? 0x00 : 0x08;
    image[dual ? 0x18 : 0x1e] = size == 128 ? 0x46 : 0x56; // a 93C46 or 93C56 part
    // In a 128-byte part the strings follow the settings; the stored offset keeps 0x80 set.
    std::size_t next = size == 128 ? 0x20 : kStringsStart;
    // The last two bytes belong to the checksum. In 128 bytes, a full manufacturer and product
    // take 0x20 to 0x5f, leaving 30 bytes, or 14 characters, for the serial. Shorter ones leave it
    // more.
    const std::size_t end = size - 2;
    putString(image, kManufacturerAt, next, wanted.manufacturer,
              std::min<std::size_t>(32, end - next));
    putString(image, kProductAt, next, wanted.product, std::min<std::size_t>(32, end - next));
    putString(image, kSerialAt, next, wanted.serial, end - next);
    storeChecksum(image, size);
    return image;
}

EepromContents decode(ChipType chip, const std::vector<std::uint8_t> &image) {
    EepromContents contents;
    contents.chip = chip;
    contents.image = image;
    if (isBlank(image)) {
        contents.blank = true;
        return contents;
    }
    // As libftdi tells them: the FT232R's internal part is 128 bytes and the FT230X's 256,
    // whatever a read shows.
    contents.size = chip == ChipType::Ft232R && image.size() >= 128 ? 128
                    : chip == ChipType::Ft230X                      ? image.size()
                                                                    : partSize(image);
    // From here the size is known to lie within the image and to be at least 4, which the reads
    // below rely on. On a mismatch the image and size are still handed back.
    if (!(chip == ChipType::Ft230X ? ft230xChecksumMatches(image)
                                   : checksumMatches(image, contents.size))) {
        contents.badChecksum = true;
        return contents;
    }
    if (stringsFit(image, contents.size)) {
        contents.manufacturer = readString(image, kManufacturerAt, contents.size);
        contents.product = readString(image, kProductAt, contents.size);
        contents.serial = readString(image, kSerialAt, contents.size);
    }
    for (int channel = 0; channel < 2; ++channel) {
        const std::uint8_t mask = channelTypeMask(chip, channel);
        if (mask == 0)
            break;
        // An FT2232H byte of 0x09 splits into 0x01, the 245 FIFO, and 0x08, the VCP driver. The
        // FT232H stores the same pair as 0x11.
        const std::uint8_t byte = image[static_cast<std::size_t>(channel)];
        contents.channels.push_back({channelTypeOf(byte & mask), (byte & driverBit(chip))
                                                                     ? ChannelDriver::Vcp
                                                                     : ChannelDriver::D2xx});
    }
    return contents;
}

} // namespace kdr740::device::eepromImage
