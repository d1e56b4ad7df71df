/*
 * Decides from bytes already in memory whether an EEPROM change may go ahead, and builds the image
 * to write when it may. Each planner tests its conditions in turn and returns at the first that
 * fails, so a plan with Verdict::Write has passed them all. `force` lifts only the refusals over a
 * blank EEPROM, a bad checksum or an unknown channel type; an unsupported chip or a backup that
 * does not fit stays refused. Where a good image is altered or replaced by a good backup,
 * differsOnlyInChannelA is the last test before the plan is returned.
 */
#include "ImageChange.h"

#include "EepromImage.h"

#include <algorithm>
#include <cstdio>

namespace kdr740::eeprom {

namespace {

using device::ChannelType;
using device::ChipType;
using device::EepromContents;
namespace image = device::eepromImage;

// A zero mask for channel 0 means there are no type bits to set on this chip. The planners ask
// this first, since what they do later relies on that mask.
bool settable(ChipType chip) {
    return image::channelTypeMask(chip, 0) != 0;
}

Plan refuse(std::string why) {
    return Plan{Verdict::Refused, std::move(why), {}};
}

Plan alreadyDone(std::string why) {
    return Plan{Verdict::AlreadyDone, std::move(why), {}};
}

Plan write(std::vector<std::uint8_t> bytes) {
    return Plan{Verdict::Write, {}, std::move(bytes)};
}

std::string notSettable(ChipType chip) {
    return std::string("the ") + device::chipName(chip) +
           " is not a chip whose channel A this tool can set";
}

// "blank" or "bad (checksum)", for an image that is either.
const char *badness(const EepromContents &contents) {
    return contents.blank ? "blank" : "bad (checksum)";
}

// Any size but 128 becomes kReadBytes, so a 512-byte part gets the same image as a 256-byte one.
// An empty serial is what planSetFifo passes, having none to give.
std::vector<std::uint8_t> freshImage(ChipType chip, std::size_t size,
                                     const std::string &serial = {}) {
    image::ImageSettings wanted;
    wanted.chip = chip;
    wanted.channelA = ChannelType::Fifo245;
    wanted.product = device::chipName(chip);
    wanted.serial = serial;
    wanted.size = size == 128 ? 128 : image::kReadBytes;
    return image::build(wanted);
}

// Vendor 0x403, product 0x6010 and release 0x700 give "0403:6010 release 0700".
std::string describe(const image::Identity &identity) {
    char text[48];
    std::snprintf(text, sizeof text, "%04x:%04x release %04x", identity.vendor, identity.product,
                  identity.release);
    return text;
}

// Why `saved` cannot go onto the chip `current` describes, or nothing when it fits.
std::string misfit(const EepromContents &current, const EepromContents &saved,
                   const std::vector<std::uint8_t> &backup) {
    // A blank chip has no size to compare, so a backup that holds an image passes this test
    // whatever its length. A blank backup has only its file length to go by and must cover what is
    // needed: 128 blank bytes are refused for a 256-byte EEPROM.
    const std::size_t needed = current.blank ? image::kReadBytes : current.size;
    if (saved.blank ? backup.size() < needed : !current.blank && saved.size != current.size)
        return "the backup is for an EEPROM of another size";
    // Blank bytes carry no identity, so the comparison below would have nothing to work on.
    if (saved.blank)
        return {};
    // A blank or bad chip runs as its type's defaults; a good one as its image says.
    const bool good = !current.blank && !current.badChecksum;
    const image::Identity chip =
        good ? image::identityOf(current.image) : image::defaultIdentity(current.chip);
    const image::Identity theirs = image::identityOf(backup);
    // No `force` reaches this test. A backup with a customised vendor or product number is
    // therefore refused on a chip that has since gone blank, because that chip is taken to run
    // with its type's defaults.
    if (theirs != chip)
        return "the backup is an image for " + describe(theirs) + ", not for this " +
               device::chipName(current.chip) + ", which runs as " + describe(chip);
    return {};
}

} // namespace

bool differsOnlyInChannelA(ChipType chip, std::size_t size, const std::vector<std::uint8_t> &before,
                           const std::vector<std::uint8_t> &after) {
    // Checks every byte of both images: byte 0 outside the type mask, the bytes up to the
    // checksum, and whatever lies past `size`. The checksum itself is not verified here, only
    // allowed to differ.
    const std::uint8_t mask = image::channelTypeMask(chip, 0);
    if (mask == 0 || size < 4 || before.size() != after.size() || size > before.size())
        return false;
    if ((before[0] & ~mask) != (after[0] & ~mask))
        return false;
    // The last two bytes of the image are the checksum and may differ. With size 128 the loop
    // compares bytes 1 to 125 and leaves out 126 and 127.
    for (std::size_t i = 1; i + 2 < size; ++i)
        if (before[i] != after[i])
            return false;
    // A 128-byte part read as 256 shows itself twice: the copy must follow.
    for (std::size_t i = size; i < before.size(); ++i)
        if (after[i] != after[i - size] || before[i] != before[i - size])
            return false;
    return true;
}

// The range tests are written out so that the answer does not depend on the locale, and lower case
// is refused rather than converted.
bool validNewSerial(const std::string &serial) {
    return !serial.empty() && serial.size() <= 8 &&
           std::all_of(serial.begin(), serial.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

Plan planNewChip(const EepromContents &current, bool force, const std::string &serial,
                 std::size_t partBytes) {
    if (!settable(current.chip))
        return refuse(notSettable(current.chip));
    if (!validNewSerial(serial))
        return refuse("a new serial is 1 to 8 of A-Z and 0-9");
    // `force` does not lift this: a chip that holds an image, even one with a bad checksum, never
    // gets a new serial here.
    if (!current.blank)
        return refuse("a new serial goes only onto a blank EEPROM; this one holds an image");
    if (!force)
        return refuse("the EEPROM is blank; --force writes a fresh image with channel A in 245 "
                      "FIFO mode and the new serial");
    // Tested last, so a request that is wrong in itself is refused for that reason first. A
    // `partBytes` of 0 ends here.
    if (partBytes != 128 && partBytes != 256 && partBytes != 512)
        return refuse("the EEPROM's size cannot be told: no part took a test write (is an "
                      "EEPROM fitted?)");
    return write(freshImage(current.chip, partBytes, serial));
}

Plan planSetFifo(const EepromContents &current, bool force) {
    if (!settable(current.chip))
        return refuse(notSettable(current.chip));
    if (current.blank || current.badChecksum) {
        if (!force)
            return refuse(std::string("the EEPROM is ") + badness(current) +
                          "; --force writes a fresh image of the chip's defaults with channel A "
                          "in 245 FIFO mode");
        // A blank part cannot tell its size: the read-back then shows whether 256 bytes fit.
        return write(freshImage(current.chip, current.blank ? image::kReadBytes : current.size));
    }
    // With `force`, an unknown type falls through to the same edit as a known type other than 245
    // FIFO, so the rest of the image is kept rather than replaced by defaults.
    if (current.channels.empty() || current.channels[0].type == ChannelType::Unknown) {
        if (!force)
            return refuse("channel A's type in the EEPROM is one this tool does not know; "
                          "--force sets it anyway");
    } else if (current.channels[0].type == ChannelType::Fifo245) {
        return alreadyDone("channel A is already 245 FIFO; nothing was written");
    }
    // The iterator ranges below run to `size`, so the image must be at least that long.
    const std::size_t size = current.size;
    if ((size != 128 && size != 256) || current.image.size() < size)
        return refuse("the EEPROM's size cannot be told");
    // Only the first `size` bytes are planned: a 128-byte part read as 256 gets 128 bytes, without
    // the repeated half.
    std::vector<std::uint8_t> next(current.image.begin(), current.image.begin() + size);
    const std::uint8_t mask = image::channelTypeMask(current.chip, 0);
    // Clears the type bits and puts in the FIFO code, keeping the other bits of byte 0. Were the
    // mask 0x07, a byte of 0x48 would keep its 0x48 and change only in the low three bits.
    next[0] =
        static_cast<std::uint8_t>((next[0] & ~mask) | image::channelTypeCode(ChannelType::Fifo245));
    // Must follow the change to byte 0, or the stored checksum would belong to the old contents.
    image::storeChecksum(next, size);
    std::vector<std::uint8_t> before(current.image.begin(), current.image.begin() + size);
    // Our own builder checked, before anything reaches the chip.
    if (!differsOnlyInChannelA(current.chip, size, before, next) ||
        image::decode(current.chip, next).channels.at(0).type != ChannelType::Fifo245)
        return refuse("the new image would change more than channel A's type");
    return write(std::move(next));
}

Plan planRestore(const EepromContents &current, const std::vector<std::uint8_t> &backup,
                 bool force) {
    if (!settable(current.chip))
        return refuse(notSettable(current.chip));
    if (backup.size() != 128 && backup.size() != 256)
        return refuse("the backup is not an EEPROM image (it must hold 128 or 256 bytes)");
    // The backup is decoded as an image for the connected chip's type; misfit then compares the
    // identity in its bytes with the one this chip runs with.
    const EepromContents saved = image::decode(current.chip, backup);
    if (std::string why = misfit(current, saved, backup); !why.empty())
        return refuse(why);
    // A blank backup goes back whole: its part's size cannot be told from it.
    const std::size_t size = saved.blank ? backup.size() : saved.size;
    std::vector<std::uint8_t> after(backup.begin(), backup.begin() + size);
    // Comes before the `force` tests, so restoring a blank or bad image that the chip already
    // holds is reported as done and needs no `force`.
    if (current.image.size() >= size &&
        std::equal(after.begin(), after.end(), current.image.begin()))
        return alreadyDone("the chip's EEPROM already holds this backup; nothing was written");
    if ((current.blank || current.badChecksum) && !force)
        return refuse(std::string("the EEPROM is ") + badness(current) +
                      "; --force writes the backup over it");
    if ((saved.blank || saved.badChecksum) && !force)
        return refuse(std::string("the backup is ") + badness(saved) +
                      "; --force writes it all the same, and the chip then runs on its "
                      "defaults");
    // A blank or bad side gives no sound image to compare with. Such a restore rests on misfit and
    // `force` alone.
    const bool bothGood =
        !current.blank && !current.badChecksum && !saved.blank && !saved.badChecksum;
    if (bothGood) {
        // misfit has already matched the two sizes, so `before` and `after` are equally long here.
        std::vector<std::uint8_t> before(current.image.begin(),
                                         current.image.begin() + current.size);
        if (!differsOnlyInChannelA(current.chip, current.size, before, after))
            return refuse("the backup differs from the chip's EEPROM in more than channel A's "
                          "type; it is not a backup of this chip");
    }
    return write(std::move(after));
}

} // namespace kdr740::eeprom
