// EEPROM image decoding over any bytes, as read from a chip or a backup file. The first byte
// picks the chip and whether the image gets a good checksum first (so that the fuzzer gets
// past it); the rest is the image.
#include "EepromImage.h"
#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kdr740::device;

namespace {

constexpr ChipType kChips[] = {ChipType::Ft232H, ChipType::Ft2232H, ChipType::Ft232R,
                               ChipType::Unknown};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const ChipType chip = kChips[data[0] & 3];
    const bool fixChecksum = data[0] & 4;
    const bool twice = data[0] & 8; // a 128-byte part read whole shows itself twice
    std::vector<std::uint8_t> image(data + 1, data + size);
    if (twice && image.size() >= 128) {
        image.resize(256);
        std::copy(image.begin(), image.begin() + 128, image.begin() + 128);
    }
    if (fixChecksum) {
        const std::size_t part = eepromImage::partSize(image);
        if (part >= 4 && part % 2 == 0) {
            eepromImage::storeChecksum(image, part);
            if (part == 128 && image.size() == 256)
                std::copy(image.begin(), image.begin() + 128, image.begin() + 128);
        }
    }

    const EepromContents contents = eepromImage::decode(chip, image);
    FUZZ_CHECK(contents.chip == chip);
    FUZZ_CHECK(contents.image == image);
    FUZZ_CHECK(contents.size <= image.size());
    if (contents.blank || contents.badChecksum) {
        FUZZ_CHECK(!(contents.blank && contents.badChecksum));
        FUZZ_CHECK(contents.channels.empty());
        FUZZ_CHECK(contents.manufacturer.empty() && contents.product.empty() &&
                   contents.serial.empty());
        return 0;
    }
    FUZZ_CHECK(eepromImage::checksumMatches(image, contents.size));
    const std::size_t channels = chip == ChipType::Ft2232H ? 2 : chip == ChipType::Ft232H ? 1 : 0;
    FUZZ_CHECK(contents.channels.size() == channels);
    // A string descriptor of N bytes carries (N - 2) / 2 characters, within the part.
    FUZZ_CHECK(contents.manufacturer.size() <= contents.size / 2);
    FUZZ_CHECK(contents.product.size() <= contents.size / 2);
    FUZZ_CHECK(contents.serial.size() <= contents.size / 2);
    return 0;
}
