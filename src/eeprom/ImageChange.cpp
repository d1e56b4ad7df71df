#include "ImageChange.h"

#include "EepromImage.h"

namespace kdr740::eeprom {

namespace {

using device::ChannelType;
using device::ChipType;
using device::EepromContents;
namespace image = device::eepromImage;

bool settable(ChipType chip) {
    return image::channelTypeMask(chip, 0) != 0;
}

Plan refuse(std::string why) {
    Plan plan;
    plan.refusal = std::move(why);
    return plan;
}

Plan accept(std::vector<std::uint8_t> bytes) {
    Plan plan;
    plan.ok = true;
    plan.image = std::move(bytes);
    return plan;
}

// Refuses what no flag may override, and a blank or bad image unless forced.
std::string checkChip(const EepromContents &current, bool force) {
    if (!settable(current.chip))
        return std::string("the ") + device::chipName(current.chip) +
               " is not a chip whose channel A this tool can set";
    if ((current.blank || current.badChecksum) && !force)
        return std::string("the EEPROM is ") + (current.blank ? "blank" : "bad (checksum)") +
               "; --force writes a fresh image of the chip's defaults with channel A in 245 FIFO "
               "mode";
    return {};
}

std::vector<std::uint8_t> freshImage(ChipType chip) {
    image::ImageSettings wanted;
    wanted.chip = chip;
    wanted.channelA = ChannelType::Fifo245;
    wanted.product = device::chipName(chip);
    return image::build(wanted);
}

} // namespace

bool differsOnlyInChannelA(ChipType chip, std::size_t size, const std::vector<std::uint8_t> &before,
                           const std::vector<std::uint8_t> &after) {
    const std::uint8_t mask = image::channelTypeMask(chip, 0);
    if (mask == 0 || size < 4 || before.size() != after.size() || size > before.size())
        return false;
    if ((before[0] & ~mask) != (after[0] & ~mask))
        return false;
    for (std::size_t i = 1; i + 2 < size; ++i)
        if (before[i] != after[i])
            return false;
    // A 128-byte part read as 256 shows itself twice: the copy must follow.
    for (std::size_t i = size; i < before.size(); ++i)
        if (after[i] != after[i - size] || before[i] != before[i - size])
            return false;
    return true;
}

Plan planSetFifo(const EepromContents &current, bool force) {
    if (std::string why = checkChip(current, force); !why.empty())
        return refuse(why);
    if (current.blank || current.badChecksum)
        return accept(freshImage(current.chip));
    if (current.channels.empty() || current.channels[0].type == ChannelType::Unknown) {
        if (!force)
            return refuse("channel A's type in the EEPROM is one this tool does not know; "
                          "--force sets it anyway");
    } else if (current.channels[0].type == ChannelType::Fifo245) {
        return refuse("channel A is already 245 FIFO; nothing to write");
    }
    const std::size_t size = current.size;
    if ((size != 128 && size != 256) || current.image.size() < size)
        return refuse("the EEPROM's size cannot be told");
    std::vector<std::uint8_t> next(current.image.begin(), current.image.begin() + size);
    const std::uint8_t mask = image::channelTypeMask(current.chip, 0);
    next[0] =
        static_cast<std::uint8_t>((next[0] & ~mask) | image::channelTypeCode(ChannelType::Fifo245));
    image::storeChecksum(next, size);
    std::vector<std::uint8_t> before(current.image.begin(), current.image.begin() + size);
    // Our own builder checked, before anything reaches the chip.
    if (!differsOnlyInChannelA(current.chip, size, before, next) ||
        image::decode(current.chip, next).channels.at(0).type != ChannelType::Fifo245)
        return refuse("the new image would change more than channel A's type");
    return accept(std::move(next));
}

Plan planRestore(const EepromContents &current, const std::vector<std::uint8_t> &backup,
                 bool force) {
    if (std::string why = checkChip(current, force); !why.empty())
        return refuse(why);
    if (backup.size() != 128 && backup.size() != 256)
        return refuse("the backup is not an EEPROM image (it must hold 128 or 256 bytes)");
    const EepromContents saved = image::decode(current.chip, backup);
    if (saved.blank || saved.badChecksum)
        return refuse("the backup is not a valid image (blank or bad checksum)");
    if (current.blank || current.badChecksum) {
        // Forced: nothing good on the chip to compare with.
        return accept(std::vector<std::uint8_t>(backup.begin(), backup.begin() + saved.size));
    }
    if (saved.size != current.size || current.image.size() < current.size)
        return refuse("the backup is for an EEPROM of another size");
    std::vector<std::uint8_t> before(current.image.begin(), current.image.begin() + current.size);
    std::vector<std::uint8_t> after(backup.begin(), backup.begin() + saved.size);
    if (!differsOnlyInChannelA(current.chip, current.size, before, after))
        return refuse("the backup differs from the chip's EEPROM in more than channel A's type; "
                      "it is not a backup of this chip");
    if (before == after)
        return refuse("the chip's EEPROM already holds this backup; nothing to write");
    return accept(std::move(after));
}

} // namespace kdr740::eeprom
