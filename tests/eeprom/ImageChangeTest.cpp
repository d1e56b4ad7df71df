// Building and refusing EEPROM changes, on images alone.
#include "ImageChange.h"

#include "EepromImage.h"

#include <gtest/gtest.h>

namespace kdr740::eeprom {
namespace {

using device::ChannelDriver;
using device::ChannelType;
using device::ChipType;
using device::EepromContents;
namespace layout = device::eepromImage;

// Builds EEPROM images in memory, damages or alters them, and checks which changes planSetFifo,
// planNewChip, planRestore and differsOnlyInChannelA allow. No device is involved: imageOf makes a
// valid image, readAs256 gives it the form of a read, and contentsOf decodes it into the contents
// that the planners take. A Plan carries a verdict, a reason and, for a write, the image, which
// the tests decode again to see what the chip would hold. An image edited by hand needs
// storeChecksum afterwards, unless a bad checksum is the point.
std::vector<std::uint8_t> imageOf(ChipType chip, ChannelType a,
                                  ChannelDriver driver = ChannelDriver::D2xx,
                                  const std::string &serial = "FT7KDR01", std::size_t size = 256) {
    layout::ImageSettings wanted;
    wanted.chip = chip;
    wanted.channelA = a;
    wanted.driver = driver;
    wanted.product = "KDR-740 FIFO";
    wanted.serial = serial;
    wanted.size = size;
    return layout::build(wanted);
}

// How a 256-byte read shows a part of 128 bytes: twice.
std::vector<std::uint8_t> readAs256(std::vector<std::uint8_t> part) {
    // Images of other lengths pass through unchanged, so the tests can send parts of both sizes
    // through the same calls.
    if (part.size() == 128)
        part.insert(part.end(), part.begin(), part.end());
    return part;
}

// The chip is given apart from the image, so an image can be paired with a chip it wasn't built
// for, as the FT232R rows do.
EepromContents contentsOf(ChipType chip, const std::vector<std::uint8_t> &image) {
    return layout::decode(chip, image);
}

// XOR with 0xff changes the byte whatever it held, and the stored checksum is left as it was, so
// the two no longer agree.
std::vector<std::uint8_t> withBadChecksum(std::vector<std::uint8_t> image) {
    image[0x20] ^= 0xff;
    return image;
}

// Bytes at which two images differ.
std::vector<std::size_t> differences(const std::vector<std::uint8_t> &a,
                                     const std::vector<std::uint8_t> &b) {
    std::vector<std::size_t> at;
    // Only the common length is compared. Extra bytes in the longer image go unreported, which is
    // why the callers assert the sizes first.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            at.push_back(i);
    return at;
}

const char *name(Verdict verdict) {
    // Refused leaves the switch and gets its name from the last line, which also satisfies
    // compilers that want a return on every path.
    switch (verdict) {
    case Verdict::Write:
        return "write";
    case Verdict::AlreadyDone:
        return "already done";
    case Verdict::Refused:
        break;
    }
    return "refused";
}

TEST(ImageChange, SetFifoChangesChannelAsTypeBitsAndTheChecksumOnly) {
    // byte0 is what the first byte must be afterwards: type code 0x01 with the driver bit kept.
    // The driver bit is 0x10 on the FT232H and 0x08 on the FT2232H, so a VCP board ends at 0x11 on
    // one and at 0x09 on the other.
    const struct {
        const char *name;
        ChipType chip;
        ChannelType a;
        ChannelDriver driver;
        std::uint8_t byte0;
    } cases[] = {
        {"FT232H UART", ChipType::Ft232H, ChannelType::Uart, ChannelDriver::D2xx, 0x01},
        {"FT232H UART VCP", ChipType::Ft232H, ChannelType::Uart, ChannelDriver::Vcp, 0x11},
        {"FT232H FT1284", ChipType::Ft232H, ChannelType::Ft1284, ChannelDriver::D2xx, 0x01},
        {"FT232H CPU FIFO VCP", ChipType::Ft232H, ChannelType::CpuFifo, ChannelDriver::Vcp, 0x11},
        {"FT2232H UART", ChipType::Ft2232H, ChannelType::Uart, ChannelDriver::D2xx, 0x01},
        {"FT2232H opto VCP", ChipType::Ft2232H, ChannelType::Opto, ChannelDriver::Vcp, 0x09},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = imageOf(c.chip, c.a, c.driver);
        const Plan plan = planSetFifo(contentsOf(c.chip, before), false);
        ASSERT_EQ(plan.verdict, Verdict::Write) << plan.reason;
        ASSERT_EQ(plan.image.size(), 256u);
        EXPECT_EQ(plan.image[0], c.byte0);
        // The checksum fills the last two bytes, 254 and 255. A difference anywhere else would
        // mean that the change touched settings it should keep.
        for (std::size_t at : differences(before, plan.image))
            EXPECT_TRUE(at == 0 || at >= 254) << "byte " << at << " changed";
        const EepromContents after = contentsOf(c.chip, plan.image);
        EXPECT_FALSE(after.badChecksum);
        EXPECT_EQ(after.channels.at(0).type, ChannelType::Fifo245);
        // The change to FIFO must carry the old driver over, VCP as well as D2xx.
        EXPECT_EQ(after.channels.at(0).driver, c.driver);
    }
}

TEST(ImageChange, SetFifoOnAPartOf128BytesKeepsItsSize) {
    const auto part =
        imageOf(ChipType::Ft232H, ChannelType::Uart, ChannelDriver::D2xx, "FT7KDR01", 128);
    ASSERT_EQ(part.size(), 128u);
    // The reading is 256 bytes long, but its two halves are equal, and the decoder takes that as a
    // part of 128 bytes.
    const EepromContents current = contentsOf(ChipType::Ft232H, readAs256(part));
    ASSERT_EQ(current.size, 128u);
    EXPECT_EQ(current.serial, "FT7KDR01");
    const Plan plan = planSetFifo(current, false);
    ASSERT_EQ(plan.verdict, Verdict::Write) << plan.reason;
    // The plan holds the part's 128 bytes and not the doubled 256 of the reading, so its checksum
    // sits at bytes 126 and 127.
    ASSERT_EQ(plan.image.size(), 128u);
    const auto changed = differences(part, plan.image);
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.front(), 0u);
    for (std::size_t at : changed)
        EXPECT_TRUE(at == 0 || at >= 126) << "byte " << at << " changed";
    EXPECT_TRUE(layout::checksumMatches(plan.image, 128));
}

TEST(ImageChange, SetFifoVerdicts) {
    auto unknownType = imageOf(ChipType::Ft2232H, ChannelType::Uart);
    // 0x03 in the type bits is no type the decoder knows. The checksum is stored again on the next
    // line, so that the type is the only thing wrong with this image.
    unknownType[0] = 0x03;
    layout::storeChecksum(unknownType, 256);
    // The byte is damaged before doubling, so both halves carry the same damage and still look
    // like a 128-byte part. Damaging the doubled image would alter one half only.
    const auto bad128 = readAs256(withBadChecksum(
        imageOf(ChipType::Ft232H, ChannelType::Uart, ChannelDriver::D2xx, "FT7KDR01", 128)));
    // freshSize is 0 where even force writes nothing. Force overrides bad contents but not an
    // unsupported or unknown chip, so the last two rows are refused both times.
    const struct {
        const char *name;
        EepromContents current;
        Verdict plain;
        Verdict forced;
        std::size_t freshSize; // of a forced write
    } cases[] = {
        {"already FIFO",
         contentsOf(ChipType::Ft232H, imageOf(ChipType::Ft232H, ChannelType::Fifo245)),
         Verdict::AlreadyDone, Verdict::AlreadyDone, 0},
        {"blank", contentsOf(ChipType::Ft232H, std::vector<std::uint8_t>(256, 0xff)),
         Verdict::Refused, Verdict::Write, 256},
        {"bad checksum",
         contentsOf(ChipType::Ft232H,
                    withBadChecksum(imageOf(ChipType::Ft232H, ChannelType::Uart))),
         Verdict::Refused, Verdict::Write, 256},
        {"bad checksum on a 93C46", contentsOf(ChipType::Ft232H, bad128), Verdict::Refused,
         Verdict::Write, 128},
        {"unknown channel type", contentsOf(ChipType::Ft2232H, unknownType), Verdict::Refused,
         Verdict::Write, 256},
        {"FT232R", contentsOf(ChipType::Ft232R, imageOf(ChipType::Ft232H, ChannelType::Uart)),
         Verdict::Refused, Verdict::Refused, 0},
        {"unknown chip", contentsOf(ChipType::Unknown, std::vector<std::uint8_t>(256, 0xff)),
         Verdict::Refused, Verdict::Refused, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Plan plain = planSetFifo(c.current, false);
        EXPECT_STREQ(name(plain.verdict), name(c.plain)) << plain.reason;
        // A reason is empty exactly when the plan writes. AlreadyDone has to explain itself too,
        // not only Refused.
        EXPECT_EQ(plain.verdict == Verdict::Write, plain.reason.empty()) << plain.reason;
        const Plan forced = planSetFifo(c.current, true);
        EXPECT_STREQ(name(forced.verdict), name(c.forced)) << forced.reason;
        if (forced.verdict != Verdict::Write)
            continue;
        // Where force would help, the plain refusal must say so. Rows that force can't help have
        // left the loop above.
        EXPECT_NE(plain.reason.find("--force"), std::string::npos) << plain.reason;
        ASSERT_EQ(forced.image.size(), c.freshSize);
        // Doubling a 128-byte image again shows it as the next read would, so the decoded size can
        // be checked as well.
        const EepromContents after = contentsOf(c.current.chip, readAs256(forced.image));
        EXPECT_FALSE(after.blank || after.badChecksum);
        EXPECT_EQ(after.size, c.freshSize);
        EXPECT_EQ(after.channels.at(0).type, ChannelType::Fifo245);
        // A forced set-fifo doesn't repair the old image but replaces it with a fresh one. The old
        // strings are gone after that, even in the row where only the channel type was unknown.
        EXPECT_EQ(layout::identityOf(forced.image), layout::defaultIdentity(c.current.chip));
    }
}

TEST(ImageChange, ANewSerialGivesABlankChipAFreshImageSizedToItsPart) {
    const EepromContents blank = contentsOf(ChipType::Ft232H, std::vector<std::uint8_t>(256, 0xff));
    const EepromContents good =
        contentsOf(ChipType::Ft232H, imageOf(ChipType::Ft232H, ChannelType::Uart));
    // The serial may have one to eight characters, upper-case letters and digits: "0" and
    // "KDR740A1" pass, the nine of "KDR740A12" don't. A 512-byte part still gets a 256-byte image,
    // and a part of size 0 is refused because the image couldn't be sized. Force is needed, yet it
    // doesn't open the way to a chip that isn't blank.
    const struct {
        const char *what;
        const EepromContents &current;
        bool force;
        std::string serial;
        std::size_t part;
        Verdict verdict;
        std::size_t imageBytes;
    } cases[] = {
        {"93C46", blank, true, "KDR740A1", 128, Verdict::Write, 128},
        {"93C56", blank, true, "0", 256, Verdict::Write, 256},
        {"93C66 keeps its image in the first 256 bytes", blank, true, "Z9", 512, Verdict::Write,
         256},
        {"size unknown", blank, true, "KDR1", 0, Verdict::Refused, 0},
        {"without force", blank, false, "KDR1", 256, Verdict::Refused, 0},
        {"not blank", good, true, "KDR1", 256, Verdict::Refused, 0},
        {"nine characters", blank, true, "KDR740A12", 256, Verdict::Refused, 0},
        {"lower case", blank, true, "kdr1", 256, Verdict::Refused, 0},
        {"a dash", blank, true, "KDR-1", 256, Verdict::Refused, 0},
        {"empty", blank, true, "", 256, Verdict::Refused, 0},
    };
    for (const auto &c : cases) {
        const Plan plan = planNewChip(c.current, c.force, c.serial, c.part);
        EXPECT_EQ(plan.verdict, c.verdict) << c.what << ": " << plan.reason;
        // A refused plan must carry no image, hence the 0 in those rows. A caller that overlooks
        // the verdict then has no bytes to write.
        ASSERT_EQ(plan.image.size(), c.imageBytes) << c.what;
        if (plan.verdict != Verdict::Write)
            continue;
        const EepromContents written = contentsOf(ChipType::Ft232H, readAs256(plan.image));
        EXPECT_FALSE(written.blank || written.badChecksum) << c.what;
        EXPECT_EQ(written.size, c.imageBytes) << c.what;
        // Unlike a forced set-fifo, which falls back to the default identity, this plan has to put
        // the given serial into the image.
        EXPECT_EQ(written.serial, c.serial) << c.what;
        ASSERT_FALSE(written.channels.empty()) << c.what;
        EXPECT_EQ(written.channels[0].type, ChannelType::Fifo245) << c.what;
    }
}

TEST(ImageChange, RestoreVerdicts) {
    using enum ChipType;
    const auto uart = imageOf(Ft232H, ChannelType::Uart);
    // Made from the UART image by set-fifo, so the two share all strings and differ only in the
    // first channel's type and the checksum. That is what makes uart count as this board's own
    // backup.
    const auto fifo = planSetFifo(contentsOf(Ft232H, uart), false).image;
    const EepromContents good = contentsOf(Ft232H, fifo);
    const EepromContents blank = contentsOf(Ft232H, std::vector<std::uint8_t>(256, 0xff));
    const EepromContents bad = contentsOf(Ft232H, withBadChecksum(uart));
    // Stores vendor 0x1234 low byte first, in bytes 2 and 3. With the checksum stored again the
    // image is valid, so the vendor alone must cause the refusal.
    auto customVendor = uart;
    customVendor[2] = 0x34;
    customVendor[3] = 0x12;
    layout::storeChecksum(customVendor, 256);
    const auto dual = imageOf(Ft2232H, ChannelType::Uart);
    // A plain restore writes only when both sides are valid and belong to the same board. Force
    // adds the cases where the chip or the backup is blank or badly summed. It never allows a
    // wrong chip, size or vendor, an image of all zeros, or another board's image onto a good
    // chip: serial "X1" against "FT7KDR01" is refused both times.
    const struct {
        const char *name;
        EepromContents current;
        std::vector<std::uint8_t> backup;
        Verdict plain;
        Verdict forced;
    } cases[] = {
        {"its own backup", good, uart, Verdict::Write, Verdict::Write},
        {"the image it holds", good, fifo, Verdict::AlreadyDone, Verdict::AlreadyDone},
        {"blank onto blank", blank, std::vector<std::uint8_t>(256, 0xff), Verdict::AlreadyDone,
         Verdict::AlreadyDone},
        {"another board's", good, imageOf(Ft232H, ChannelType::Uart, ChannelDriver::D2xx, "X1"),
         Verdict::Refused, Verdict::Refused},
        {"a bad backup", good, withBadChecksum(uart), Verdict::Refused, Verdict::Write},
        {"a blank backup", good, std::vector<std::uint8_t>(256, 0xff), Verdict::Refused,
         Verdict::Write},
        {"onto a blank chip", blank, uart, Verdict::Refused, Verdict::Write},
        {"onto a bad chip", bad, uart, Verdict::Refused, Verdict::Write},
        {"a bad backup onto a bad chip", bad, withBadChecksum(fifo), Verdict::Refused,
         Verdict::Write},
        {"an FT232H image onto an FT2232H", contentsOf(Ft2232H, dual), uart, Verdict::Refused,
         Verdict::Refused},
        {"an FT232H image onto a blank FT2232H", contentsOf(Ft2232H, blank.image), uart,
         Verdict::Refused, Verdict::Refused},
        {"all zero onto a blank chip", blank, std::vector<std::uint8_t>(256, 0x00),
         Verdict::Refused, Verdict::Refused},
        {"another vendor onto a blank chip", blank, customVendor, Verdict::Refused,
         Verdict::Refused},
        {"a 93C46 image onto a 93C56", good,
         imageOf(Ft232H, ChannelType::Uart, ChannelDriver::D2xx, "FT7KDR01", 128), Verdict::Refused,
         Verdict::Refused},
        {"too short", good, std::vector<std::uint8_t>(uart.begin(), uart.begin() + 100),
         Verdict::Refused, Verdict::Refused},
        {"onto an FT232R", contentsOf(Ft232R, uart), uart, Verdict::Refused, Verdict::Refused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Plan plain = planRestore(c.current, c.backup, false);
        EXPECT_STREQ(name(plain.verdict), name(c.plain)) << plain.reason;
        const Plan forced = planRestore(c.current, c.backup, true);
        EXPECT_STREQ(name(forced.verdict), name(c.forced)) << forced.reason;
        if (forced.verdict == Verdict::Write) {
            // The backup is taken byte for byte, even a blank or badly summed one. Its checksum is
            // not corrected, so a backup always brings back exactly what it was saved from.
            EXPECT_EQ(forced.image, c.backup);
            // The row with the board's own backup writes without force and so has no refusal text
            // to check.
            if (plain.verdict == Verdict::Refused) {
                // The refusal speaks of this restore, not of set-fifo's fresh image.
                EXPECT_NE(plain.reason.find("--force writes"), std::string::npos) << plain.reason;
                EXPECT_EQ(plain.reason.find("fresh image"), std::string::npos) << plain.reason;
            }
        }
    }
}

// Every byte changed in turn, each of its bits: only channel A's type bits may change, and
// the checksum with them.
TEST(ImageChange, NoByteButChannelAsTypeAndTheChecksumMayChange) {
    // typeBits marks the bits of byte 0 that hold the channel type. Bit 3 belongs to the type on
    // the FT232H but is the driver bit on the FT2232H, so the mask is 0x0f for one and 0x07 for
    // the other, and flipping bit 3 must be allowed on the first and refused on the second.
    const struct {
        const char *name;
        ChipType chip;
        std::size_t size;
        std::uint8_t typeBits;
    } chips[] = {
        {"FT232H", ChipType::Ft232H, 256, 0x0f},
        {"FT232H 93C46", ChipType::Ft232H, 128, 0x0f},
        {"FT2232H", ChipType::Ft2232H, 256, 0x07},
    };
    for (const auto &chip : chips) {
        const auto part =
            imageOf(chip.chip, ChannelType::Uart, ChannelDriver::D2xx, "FT7KDR01", chip.size);
        const EepromContents current = contentsOf(chip.chip, readAs256(part));
        ASSERT_EQ(current.size, chip.size) << chip.name;
        // Together the three chips give (256 + 128 + 256) * 8 = 5120 single-bit changes.
        for (std::size_t at = 0; at < chip.size; ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                SCOPED_TRACE(std::string(chip.name) + " byte " + std::to_string(at) + " bit " +
                             std::to_string(bit));
                // Starts from the untouched image each time, so exactly one bit differs.
                auto changed = part;
                changed[at] ^= static_cast<std::uint8_t>(1 << bit);
                // The shift binds tighter than the mask with 1: for bit 3 on the FT2232H, 0x07 >>
                // 3 is 0, so it doesn't count as a type bit.
                const bool typeBit = at == 0 && (chip.typeBits >> bit & 1);
                const bool checksum = at + 2 >= chip.size;
                // Checksum bytes count as allowed here, because they have to change along with the
                // type. This call compares the bytes and doesn't ask whether the sum is right.
                EXPECT_EQ(differsOnlyInChannelA(chip.chip, chip.size, readAs256(part),
                                                readAs256(changed)),
                          typeBit || checksum);
                // With the checksum made right again, a refusal can only come from the changed
                // byte. A flip in the checksum itself is left as it is, which makes the backup a
                // bad one.
                if (!checksum)
                    layout::storeChecksum(changed, chip.size);
                const Plan plan = planRestore(current, readAs256(changed), false);
                // Only the type bits lead to a write. A flipped checksum bit passed the comparison
                // above, but the plan still refuses it, since its sum no longer matches.
                EXPECT_STREQ(name(plan.verdict), name(typeBit ? Verdict::Write : Verdict::Refused))
                    << plan.reason;
            }
        }
    }
}

} // namespace
} // namespace kdr740::eeprom
