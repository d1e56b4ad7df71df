// A whole EEPROM change on virtual boards: plan, question, backup, write, read back.
#include "DeviceTestSupport.h"
#include "VirtualBoardEntries.h"

#include "BackupFile.h"
#include "EepromChange.h"
#include "EepromImage.h"

#include <cstdlib>
#include <filesystem>

namespace kdr740::eeprom {
namespace {

namespace layout = device::eepromImage;

// Runs whole EEPROM changes on virtual boards and checks the outcome, the backup file and the
// bytes left on the chip. A test reads the board, hands that reading and a Request to
// changeEeprom, and answers its question through a callback; two tests call applyPlan directly
// with a plan of their own. Afterwards the board is read again, because the result alone doesn't
// prove what was written. The names given here let a failed comparison print words instead of
// numbers.
const char *name(Result result) {
    // There is no default label, so a compiler that warns about unhandled enumerators will point
    // here when Result grows.
    switch (result) {
    case Result::Written:
        return "written";
    case Result::AlreadyDone:
        return "already done";
    case Result::Refused:
        return "refused";
    case Result::Declined:
        return "declined";
    case Result::CannotAsk:
        return "cannot ask";
    case Result::Stopped:
        return "stopped";
    case Result::Failed:
        return "failed";
    case Result::ChipFailed:
        break;
    }
    return "chip failed";
}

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
    FT_HANDLE board(const std::string &entry) {
        // at(0) throws when the entry added no board, which ends the test instead of reading past
        // an empty vector.
        return open(kdr740::testing::addVirtualBoards(entry).at(0)->config().serial);
    }
    std::string file(const std::string &name) const { return (folder / name).string(); }

    std::filesystem::path folder;
};

// What a restore writes back, made from what the board holds.
enum class Backup { None, Held, Ft232HImage, AllZero, Missing };

TEST_F(EepromChangeTest, OutcomesOnVirtualBoards) {
    // Force turns a refusal into a write for blank, badly summed and unknown contents. It doesn't
    // help an FT232H image onto an FT2232H or an image of all zeros, so both rows are forced and
    // still expect Refused. The four answers to the question are all tried on the same plain
    // "uart" board, so that only the consent differs.
    const struct {
        const char *name;
        const char *eeprom;
        Backup backup; // None: set-fifo
        bool force;
        Consent consent;
        Result result;
    } cases[] = {
        {"set-fifo", "uart", Backup::None, false, Consent::Yes, Result::Written},
        {"set-fifo on FIFO", "fifo", Backup::None, false, Consent::Yes, Result::AlreadyDone},
        {"set-fifo on blank", "blank", Backup::None, false, Consent::Yes, Result::Refused},
        {"set-fifo on blank, forced", "blank", Backup::None, true, Consent::Yes, Result::Written},
        {"set-fifo on a bad checksum, forced", "badsum:FT2232H", Backup::None, true, Consent::Yes,
         Result::Written},
        {"set-fifo on an unknown type", "unknown:FT2232H", Backup::None, false, Consent::Yes,
         Result::Refused},
        {"set-fifo on an unknown type, forced", "unknown:FT2232H", Backup::None, true, Consent::Yes,
         Result::Written},
        {"set-fifo answered no", "uart", Backup::None, false, Consent::No, Result::Declined},
        {"set-fifo with nobody to ask", "uart", Backup::None, false, Consent::CannotAsk,
         Result::CannotAsk},
        {"set-fifo stopped", "uart", Backup::None, false, Consent::Stopped, Result::Stopped},
        {"restore of the image held", "uart", Backup::Held, false, Consent::Yes,
         Result::AlreadyDone},
        {"restore of an FT232H image onto an FT2232H", "uart:FT2232H", Backup::Ft232HImage, true,
         Consent::Yes, Result::Refused},
        {"restore of all zeros onto a blank chip", "blank", Backup::AllZero, true, Consent::Yes,
         Result::Refused},
        {"restore of a missing file", "uart", Backup::Missing, false, Consent::Yes, Result::Failed},
    };
    int serial = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own id: the boards of earlier rows are still registered, and the id
        // also names the backup files, which saveBackup won't overwrite.
        const std::string id = "C" + std::to_string(++serial);
        const FT_HANDLE handle = board(id + ",eeprom=" + c.eeprom);
        device::EepromContents before;
        ASSERT_EQ(device::readEeprom(handle, before), FT_OK);

        Request request;
        request.force = c.force;
        request.backupPath = file(id + "-before.bin");
        // Rows with Backup::None leave request.change as it is by default, which is set-fifo.
        if (c.backup != Backup::None) {
            request.change = Change::Restore;
            request.restoreFrom = file(id + "-restore.bin");
            std::vector<std::uint8_t> bytes = before.image;
            // An image built from default settings is one for an FT232H. It is valid in itself, so
            // the mismatch with the FT2232H is what gets it refused.
            if (c.backup == Backup::Ft232HImage)
                bytes = layout::build(layout::ImageSettings{});
            else if (c.backup == Backup::AllZero)
                bytes.assign(256, 0x00);
            std::string error;
            // For Missing the path is set but no file is made, so the restore fails at loading,
            // before there is any plan to ask about.
            if (c.backup != Backup::Missing) {
                ASSERT_TRUE(saveBackup(request.restoreFrom, bytes, error)) << error;
            }
        }
        int asked = 0;
        const Outcome outcome = changeEeprom(handle, before, request, [&](const Plan &plan) {
            ++asked;
            // The question may be put only for a plan that would write. Refused and already-done
            // plans have to end before it.
            EXPECT_EQ(plan.verdict, Verdict::Write);
            return c.consent;
        });
        EXPECT_STREQ(name(outcome.result), name(c.result)) << outcome.message;
        EXPECT_TRUE(outcome.warnings.empty());
        // These four results can only follow an answer, so the callback must have run exactly
        // once. For Refused, AlreadyDone and Failed it must not have run at all.
        const bool planned = c.result == Result::Written || c.result == Result::Declined ||
                             c.result == Result::CannotAsk || c.result == Result::Stopped;
        EXPECT_EQ(asked, planned ? 1 : 0);

        device::EepromContents after;
        ASSERT_EQ(device::readEeprom(handle, after), FT_OK);
        // The backup exists exactly when the chip was written. An answer of no, for instance,
        // leaves no file behind.
        EXPECT_EQ(std::filesystem::exists(request.backupPath), outcome.written());
        if (!outcome.written()) {
            // Any outcome without a write must leave the chip byte for byte as it was.
            EXPECT_EQ(after.image, before.image);
            continue;
        }
        EXPECT_FALSE(after.blank || after.badChecksum);
        EXPECT_EQ(after.channels.at(0).type, device::ChannelType::Fifo245);
        EXPECT_EQ(outcome.message, "written and read back; the backup " + request.backupPath +
                                       " holds the image from before; unplug the chip and plug "
                                       "it in again for it to take effect");
        // The forced write can be undone.
        std::vector<std::uint8_t> saved;
        std::string error;
        ASSERT_TRUE(loadBackup(request.backupPath, saved, error)) << error;
        EXPECT_EQ(saved, before.image);
        // The undo starts from the new reading, since the chip now holds that image, and needs a
        // second backup path because the first file exists. It keeps the row's force: the "uart"
        // backup goes back without it, but a blank or badly summed backup is refused unless
        // forced.
        Request undo;
        undo.change = Change::Restore;
        undo.restoreFrom = request.backupPath;
        undo.backupPath = file(id + "-after.bin");
        undo.force = c.force;
        const Outcome undone =
            changeEeprom(handle, after, undo, [](const Plan &) { return Consent::Yes; });
        EXPECT_STREQ(name(undone.result), "written") << undone.message;
        device::EepromContents back;
        ASSERT_EQ(device::readEeprom(handle, back), FT_OK);
        // For the blank and badsum rows this means the chip is blank or badly summed again, not
        // repaired.
        EXPECT_EQ(back.image, before.image);
    }
}

TEST_F(EepromChangeTest, WritesNothingOnAChipThatChangedSinceItWasRead) {
    const FT_HANDLE handle = board("C1,eeprom=uart");
    device::EepromContents before;
    ASSERT_EQ(device::readEeprom(handle, before), FT_OK);
    // The plan is made from the true contents, while the reading handed over differs in one bit of
    // byte 0x40. The plan is thus sound, and only a fresh comparison with the chip can stop the
    // write.
    device::EepromContents stale = before;
    stale.image[0x40] ^= 1;
    const Outcome changed = applyPlan(handle, stale, planSetFifo(before, false), file("c1.bin"));
    EXPECT_EQ(changed.result, Result::Failed);
    EXPECT_NE(changed.message.find("changed since"), std::string::npos) << changed.message;
    // The comparison has to come before the backup is saved, so no file may appear.
    EXPECT_FALSE(std::filesystem::exists(file("c1.bin")));
    device::EepromContents after;
    ASSERT_EQ(device::readEeprom(handle, after), FT_OK);
    EXPECT_EQ(after.image, before.image);
}

TEST_F(EepromChangeTest, ABoardWithoutAReadableEepromIsLeftAlone) {
    const FT_HANDLE handle = board("C3,eeprom=none");
    device::EepromContents nothing;
    EXPECT_NE(device::readEeprom(handle, nothing), FT_OK);
    // Even a forced plan made from an empty reading must end without a write and without a backup
    // file.
    const Outcome outcome = applyPlan(handle, nothing, planSetFifo(nothing, true), file("c3.bin"));
    EXPECT_FALSE(outcome.written());
    EXPECT_FALSE(std::filesystem::exists(file("c3.bin")));
}

} // namespace
} // namespace kdr740::eeprom
