// Backup files of EEPROM images.
#include "BackupFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kdr740::eeprom {
namespace {

// Saves EEPROM images to files and loads them back, checking that a save never replaces a file and
// that a load takes only whole images. Each test works in its own temporary folder, made in SetUp
// and removed with its contents in TearDown, so names such as "x.bin" can't meet files from
// another test.
class BackupFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's in place, so it needs a writable string. The
        // folder is taken from that string only after the call succeeded.
        std::string pattern = (std::filesystem::temp_directory_path() / "kdr740-backup-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string file(const char *name) const { return (folder / name).string(); }

    std::filesystem::path folder;
};

TEST_F(BackupFileTest, SavesOnceAndLoadsWhatWasSaved) {
    std::vector<std::uint8_t> image(256);
    // Counting down from 255 to 0 gives each offset its own value, so shifted or swapped bytes
    // would show in the comparison.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(255 - i);
    std::string error;
    ASSERT_TRUE(saveBackup(file("a.bin"), image, error)) << error;
    std::vector<std::uint8_t> other(256, 0x11);
    // The refused save must also leave the file alone. The load below has to return the first
    // image, not the 0x11 bytes.
    EXPECT_FALSE(saveBackup(file("a.bin"), other, error));
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    std::vector<std::uint8_t> loaded;
    ASSERT_TRUE(loadBackup(file("a.bin"), loaded, error)) << error;
    EXPECT_EQ(loaded, image);
    EXPECT_FALSE(saveBackup(file("no/such/folder.bin"), image, error));
    EXPECT_NE(error.find("no/such/folder.bin"), std::string::npos) << error;
}

TEST_F(BackupFileTest, LoadsOnlyWholeImagesFromPlainFiles) {
    // Lengths on both sides of 128 and 256, an empty file and a far larger one. The message must
    // name the two sizes that are accepted.
    for (std::size_t size : {0, 1, 127, 129, 255, 257, 4096}) {
        SCOPED_TRACE(size);
        std::ofstream(file("x.bin"), std::ios::binary) << std::string(size, 'x');
        std::vector<std::uint8_t> loaded;
        std::string error;
        EXPECT_FALSE(loadBackup(file("x.bin"), loaded, error));
        EXPECT_NE(error.find("128 or 256"), std::string::npos) << error;
    }
    std::ofstream(file("x.bin"), std::ios::binary) << std::string(128, 'x');
    std::vector<std::uint8_t> loaded;
    std::string error;
    EXPECT_TRUE(loadBackup(file("x.bin"), loaded, error)) << error;
    EXPECT_EQ(loaded.size(), 128u);
    // Neither a folder nor a missing file may load.
    EXPECT_FALSE(loadBackup(folder.string(), loaded, error));
    EXPECT_FALSE(loadBackup(file("missing.bin"), loaded, error));
}

} // namespace
} // namespace kdr740::eeprom
