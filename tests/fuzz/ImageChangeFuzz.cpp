// The change planner over any chip contents and any backup. Whatever it is given, a plan it
// accepts over a good image changes nothing but channel A's type bits and the checksum, and
// leaves an image with a good checksum; a forced plan over a blank or bad image writes a good
// one.
//
// Input: one byte of flags (chip, force, restore or set FIFO, and for each image whether it
// gets a good checksum and whether it is a 128-byte part read twice), then 256 bytes read
// from the chip (padded with 0xFF), then the backup.
#include "EepromImage.h"
#include "FuzzCheck.h"
#include "ImageChange.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kdr740;
using device::ChannelType;
using device::ChipType;
namespace image = device::eepromImage;

namespace {

constexpr ChipType kChips[] = {ChipType::Ft232H, ChipType::Ft2232H, ChipType::Ft232R,
                               ChipType::Unknown};

void shape(std::vector<std::uint8_t> &bytes, bool twice, bool fixChecksum) {
    if (twice && bytes.size() == 256)
        std::copy(bytes.begin(), bytes.begin() + 128, bytes.begin() + 128);
    if (!fixChecksum)
        return;
    const std::size_t part = image::partSize(bytes);
    if (part < 4 || part % 2 != 0)
        return;
    image::storeChecksum(bytes, part);
    if (part == 128 && bytes.size() == 256)
        std::copy(bytes.begin(), bytes.begin() + 128, bytes.begin() + 128);
}

// Told apart from the planner's own check: every byte of the part but channel A's type bits
// and the checksum word as it was.
void checkOnlyChannelAChanged(ChipType chip, const device::EepromContents &current,
                              const std::vector<std::uint8_t> &written) {
    const std::size_t size = current.size;
    FUZZ_CHECK(size == 128 || size == 256);
    FUZZ_CHECK(written.size() == size);
    const std::uint8_t mask = image::channelTypeMask(chip, 0);
    FUZZ_CHECK(mask != 0);
    FUZZ_CHECK((written[0] & ~mask) == (current.image[0] & ~mask));
    for (std::size_t i = 1; i < size - 2; ++i)
        FUZZ_CHECK(written[i] == current.image[i]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t flags = data[0];
    const ChipType chip = kChips[flags & 3];
    const bool force = flags & 0x04;
    const bool restore = flags & 0x08;
    ++data;
    --size;

    std::vector<std::uint8_t> read(data, data + std::min<std::size_t>(size, image::kReadBytes));
    read.resize(image::kReadBytes, 0xff);
    shape(read, flags & 0x10, flags & 0x20);
    std::vector<std::uint8_t> backup;
    if (size > image::kReadBytes)
        backup.assign(data + image::kReadBytes, data + size);
    shape(backup, flags & 0x40, flags & 0x80);

    const device::EepromContents current = image::decode(chip, read);
    const eeprom::Plan plan =
        restore ? eeprom::planRestore(current, backup, force) : eeprom::planSetFifo(current, force);
    FUZZ_CHECK((plan.verdict == eeprom::Verdict::Write) == plan.reason.empty());
    if (plan.verdict != eeprom::Verdict::Write) {
        FUZZ_CHECK(plan.image.empty());
        return 0;
    }
    const device::EepromContents after = image::decode(chip, plan.image);
    if (restore && (after.blank || after.badChecksum)) {
        // Only a forced restore puts back a blank or broken image: the undo of a forced write.
        FUZZ_CHECK(force);
        return 0;
    }
    FUZZ_CHECK(image::channelTypeMask(chip, 0) != 0);
    FUZZ_CHECK(image::checksumMatches(plan.image, plan.image.size()));
    FUZZ_CHECK(!after.blank && !after.badChecksum);
    if (!restore)
        FUZZ_CHECK(after.channels.at(0).type == ChannelType::Fifo245);
    if (current.blank || current.badChecksum) {
        FUZZ_CHECK(force);
        return 0;
    }
    checkOnlyChannelAChanged(chip, current, plan.image);
    return 0;
}
