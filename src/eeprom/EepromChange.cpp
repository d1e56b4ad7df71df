#include "EepromChange.h"

#include "BackupFile.h"

#include <algorithm>

namespace kdr740::eeprom {

namespace {

Outcome fail(std::string message) {
    return Outcome{false, std::move(message), false};
}

Outcome chipFailed(std::string message) {
    return Outcome{false, std::move(message), true};
}

} // namespace

Outcome applyPlan(FT_HANDLE handle, const device::EepromContents &current, const Plan &plan,
                  const std::string &backupPath) {
    if (!plan.ok)
        return fail("refused: " + plan.refusal);
    device::EepromContents now;
    if (device::readEeprom(handle, now) != FT_OK)
        return chipFailed("the chip's EEPROM cannot be read; nothing was written");
    if (now.image != current.image)
        return fail("the chip's EEPROM changed since it was read; nothing was written");
    std::string error;
    if (!saveBackup(backupPath, current.image, error))
        return fail(error + "; nothing was written");
    const std::string kept = "; the backup " + backupPath + " holds the image from before";
    const FT_STATUS written = device::writeEeprom(handle, plan.image);
    device::EepromContents after;
    if (device::readEeprom(handle, after) != FT_OK)
        return chipFailed("the EEPROM cannot be read back after the write" + kept);
    const bool same = after.image.size() >= plan.image.size() &&
                      std::equal(plan.image.begin(), plan.image.end(), after.image.begin());
    if (written != FT_OK || !same)
        return chipFailed(std::string(written != FT_OK
                                          ? "the write failed"
                                          : "the EEPROM reads back other than written") +
                          kept);
    return Outcome{true,
                   "written and read back" + kept.substr(1) +
                       "; unplug the chip and plug it in again for it to take effect",
                   false};
}

} // namespace kdr740::eeprom
