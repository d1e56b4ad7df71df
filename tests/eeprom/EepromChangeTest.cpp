// Applying an EEPROM change to a virtual board: the backup first, the read back last.
#include "DeviceTestSupport.h"

#include "BackupFile.h"
#include "EepromChange.h"

#include <cstdlib>
#include <filesystem>

namespace kdr740::eeprom {
namespace {

class EepromChangeTest : public device::test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "kdr740-change-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        DeviceTest::TearDown();
    }
    FT_HANDLE board(const char *entry) {
        std::vector<device::VirtualBoardConfig> configs;
        std::string error;
        EXPECT_TRUE(device::VirtualBoards::parse(entry, configs, error)) << error;
        device::VirtualBoards::add(configs.at(0));
        return open(configs[0].serial);
    }
    std::string file(const char *name) const { return (folder / name).string(); }

    std::filesystem::path folder;
};

TEST_F(EepromChangeTest, SetsFifoAndRestoresOnAVirtualBoard) {
    const FT_HANDLE handle = board("C1,eeprom=uart:FT2232H");
    device::EepromContents before;
    ASSERT_EQ(device::readEeprom(handle, before), FT_OK);
    const Outcome set = applyPlan(handle, before, planSetFifo(before, false), file("c1.bin"));
    ASSERT_TRUE(set.ok) << set.message;
    EXPECT_NE(set.message.find("unplug"), std::string::npos) << set.message;
    device::EepromContents now;
    ASSERT_EQ(device::readEeprom(handle, now), FT_OK);
    EXPECT_EQ(now.channels.at(0).type, device::ChannelType::Fifo245);
    EXPECT_EQ(now.channels.at(1).type, device::ChannelType::Uart);

    std::vector<std::uint8_t> backup;
    std::string error;
    ASSERT_TRUE(loadBackup(file("c1.bin"), backup, error)) << error;
    EXPECT_EQ(backup, before.image);
    const Outcome restored =
        applyPlan(handle, now, planRestore(now, backup, false), file("c1-fifo.bin"));
    ASSERT_TRUE(restored.ok) << restored.message;
    device::EepromContents after;
    ASSERT_EQ(device::readEeprom(handle, after), FT_OK);
    EXPECT_EQ(after.image, before.image);
}

TEST_F(EepromChangeTest, WritesNothingWhenTheChipChangedOrARefusedPlan) {
    const FT_HANDLE handle = board("C2,eeprom=uart");
    device::EepromContents before;
    ASSERT_EQ(device::readEeprom(handle, before), FT_OK);
    device::EepromContents stale = before;
    stale.image[0x40] ^= 1;
    const Outcome changed = applyPlan(handle, stale, planSetFifo(before, false), file("c2.bin"));
    EXPECT_FALSE(changed.ok);
    EXPECT_NE(changed.message.find("changed since"), std::string::npos) << changed.message;
    EXPECT_FALSE(std::filesystem::exists(file("c2.bin")));

    Plan refused;
    refused.refusal = "a reason";
    const Outcome outcome = applyPlan(handle, before, refused, file("c2.bin"));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "refused: a reason");
    EXPECT_FALSE(std::filesystem::exists(file("c2.bin")));

    device::EepromContents after;
    ASSERT_EQ(device::readEeprom(handle, after), FT_OK);
    EXPECT_EQ(after.image, before.image);
}

TEST_F(EepromChangeTest, ABoardWithoutAReadableEepromIsLeftAlone) {
    const FT_HANDLE handle = board("C3,eeprom=none");
    device::EepromContents nothing;
    EXPECT_NE(device::readEeprom(handle, nothing), FT_OK);
    const Outcome outcome = applyPlan(handle, nothing, planSetFifo(nothing, true), file("c3.bin"));
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(std::filesystem::exists(file("c3.bin")));
}

} // namespace
} // namespace kdr740::eeprom
