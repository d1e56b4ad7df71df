// The EEPROM of virtual boards, as KDR740_VIRTUAL_DEVICES's eeprom= sets it, read and
// written by handle.
#include "DeviceTestSupport.h"
#include "VirtualBoardEntries.h"

#include "Eeprom.h"
#include "EepromImage.h"

namespace kdr740::device {
namespace {

using test::DeviceTest;

// Adds virtual boards with different eeprom= settings, opens them by handle and checks what
// readEeprom and writeEeprom return and decode. addAndOpen registers an entry and opens the board
// by its serial; that handle serves the reads and writes until FT_Close. The rows of the BoardCase
// table all use serial V1, so each pass closes its handle and clears the boards before the next
// one adds V1 again.
struct BoardCase {
    const char *entry;
    FT_STATUS status;
    ChipType chip;
    bool blank;
    bool badChecksum;
    std::vector<ChannelSetting> channels;
};

const ChannelSetting fifo{ChannelType::Fifo245, ChannelDriver::D2xx};
const ChannelSetting uart{ChannelType::Uart, ChannelDriver::D2xx};

class VirtualEepromTest : public DeviceTest {
protected:
    // Gives nullptr unless the entry made exactly one board. The status checks in the tests then
    // fail, as reading a null handle returns FT_INVALID_HANDLE.
    FT_HANDLE addAndOpen(const std::string &entry) {
        const auto added = kdr740::testing::addVirtualBoards(entry);
        return added.size() == 1 ? open(added[0]->config().serial) : nullptr;
    }
};

TEST_F(VirtualEepromTest, DecodesWhatEachEntrySays) {
    // The setting governs the first channel only: "fifo:FT2232H" decodes to fifo and uart. A blank
    // or badly summed EEPROM still reads with FT_OK and is told by its flag and the lack of
    // channels. Only "none" makes the read itself fail, and contents then keeps chip Unknown and
    // no channels.
    const BoardCase cases[] = {
        {"V1", FT_OK, ChipType::Ft232H, false, false, {fifo}},
        {"V1,eeprom=fifo", FT_OK, ChipType::Ft232H, false, false, {fifo}},
        {"V1,eeprom=uart", FT_OK, ChipType::Ft232H, false, false, {uart}},
        {"V1,eeprom=blank", FT_OK, ChipType::Ft232H, true, false, {}},
        {"V1,eeprom=badsum", FT_OK, ChipType::Ft232H, false, true, {}},
        {"V1,eeprom=fifo:FT2232H", FT_OK, ChipType::Ft2232H, false, false, {fifo, uart}},
        {"V1,eeprom=uart:FT2232H", FT_OK, ChipType::Ft2232H, false, false, {uart, uart}},
        {"V1,eeprom=unknown:FT2232H",
         FT_OK,
         ChipType::Ft2232H,
         false,
         false,
         {{ChannelType::Unknown, ChannelDriver::D2xx}, uart}},
        {"V1,eeprom=none", FT_IO_ERROR, ChipType::Unknown, false, false, {}},
    };
    for (const BoardCase &c : cases) {
        SCOPED_TRACE(c.entry);
        // The added description must come back as the product string, which shows that the image
        // is built from the board's own entry.
        const FT_HANDLE handle = addAndOpen(std::string(c.entry) + ",desc=Bench board");
        EepromContents contents;
        ASSERT_EQ(readEeprom(handle, contents), c.status);
        EXPECT_EQ(contents.chip, c.chip);
        EXPECT_EQ(contents.blank, c.blank);
        EXPECT_EQ(contents.badChecksum, c.badChecksum);
        EXPECT_EQ(contents.channels, c.channels);
        // A read that succeeds delivers the full image even if nothing in it could be decoded.
        if (c.status == FT_OK) {
            EXPECT_EQ(contents.image.size(), eepromImage::kReadBytes);
        }
        if (!c.channels.empty()) {
            EXPECT_EQ(contents.manufacturer, "FTDI");
            EXPECT_EQ(contents.product, "Bench board");
            EXPECT_EQ(contents.serial, "V1");
            EXPECT_EQ(contents.size, 256u);
        }
        EXPECT_EQ(FT_Close(handle), FT_OK);
        // Without this the next row would add serial V1 a second time.
        VirtualBoards::clear();
    }
}

TEST_F(VirtualEepromTest, AWriteStaysAcrossCloseAndOpen) {
    const FT_HANDLE handle = addAndOpen("V2,eeprom=uart");
    EepromContents before;
    ASSERT_EQ(readEeprom(handle, before), FT_OK);
    std::vector<std::uint8_t> image = before.image;
    image[0] = eepromImage::channelTypeCode(ChannelType::Fifo245);
    // Has to follow the change to byte 0, since the sum covers it. Otherwise the second read would
    // report a bad checksum and no channels.
    eepromImage::storeChecksum(image, image.size());
    ASSERT_EQ(writeEeprom(handle, image), FT_OK);
    EXPECT_EQ(FT_Close(handle), FT_OK);

    // Reading through a new handle shows that the image belongs to the board and not to the open
    // handle.
    const FT_HANDLE again = open("V2");
    EepromContents after;
    ASSERT_EQ(readEeprom(again, after), FT_OK);
    EXPECT_EQ(after.image, image);
    EXPECT_EQ(after.channels, std::vector<ChannelSetting>{fifo});
}

TEST_F(VirtualEepromTest, NoDeviceNoEeprom) {
    const FT_HANDLE handle = addAndOpen("V3");
    EepromContents contents;
    EXPECT_EQ(readEeprom(nullptr, contents), FT_INVALID_HANDLE);
    // The handle is still open here, so only the length of 100 can be the cause.
    EXPECT_EQ(writeEeprom(handle, std::vector<std::uint8_t>(100)), FT_INVALID_PARAMETER);
    ASSERT_EQ(FT_Close(handle), FT_OK);
    EXPECT_EQ(readEeprom(handle, contents), FT_INVALID_HANDLE);
    // Here the length is a valid 256, so the refusal comes from the closed handle.
    EXPECT_EQ(writeEeprom(handle, std::vector<std::uint8_t>(256)), FT_INVALID_HANDLE);
}

} // namespace
} // namespace kdr740::device
