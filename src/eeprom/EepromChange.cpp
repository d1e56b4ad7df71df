/*
 * Changes a chip's EEPROM in guarded steps: plan, ask, back up, write, compare. changeEeprom()
 * picks a plan from the request and asks for consent if that plan would write; applyPlan() carries
 * it out or turns its verdict into a result. The image read earlier, `current`, is what the plan
 * is built on, what the chip must still hold before the write, and what goes into the backup.
 */
#include "EepromChange.h"

#include "BackupFile.h"

#include <algorithm>

namespace kdr740::eeprom {

namespace {

Outcome outcome(Result result, std::string message) {
    return Outcome{result, std::move(message), {}};
}

} // namespace

Outcome changeEeprom(FT_HANDLE handle, const device::EepromContents &current,
                     const Request &request, const Confirm &confirm) {
    Plan plan;
    if (request.change == Change::Restore) {
        std::vector<std::uint8_t> backup;
        std::string error;
        if (!loadBackup(request.restoreFrom, backup, error))
            return outcome(Result::Failed, error + "; nothing was written");
        plan = planRestore(current, backup, request.force);
    } else if (!request.newSerial.empty()) {
        // Only a write asked for in full probes: the probe itself writes.
        std::size_t partBytes = 0;
        // The tests before the probe keep it from running, and so from writing, unless a blank
        // chip, force and a valid serial come together. Otherwise partBytes stays 0.
        if (current.blank && request.force && validNewSerial(request.newSerial) &&
            device::probeEepromPart(handle, partBytes) != FT_OK)
            return outcome(Result::ChipFailed,
                           "the EEPROM's size could not be probed; no image was written");
        plan = planNewChip(current, request.force, request.newSerial, partBytes);
    } else {
        plan = planSetFifo(current, request.force);
    }
    // A plan that writes nothing needs no consent; applyPlan() just reports its verdict.
    if (plan.verdict != Verdict::Write)
        return applyPlan(handle, current, plan, request.backupPath);
    switch (confirm(plan)) {
    case Consent::Yes:
        break;
    case Consent::No:
        return outcome(Result::Declined, "nothing was written");
    case Consent::CannotAsk:
        return outcome(Result::CannotAsk, "not written: nobody to ask whether to write it");
    case Consent::Stopped:
        return outcome(Result::Stopped, "stopped; nothing was written");
    }
    return applyPlan(handle, current, plan, request.backupPath);
}

Outcome applyPlan(FT_HANDLE handle, const device::EepromContents &current, const Plan &plan,
                  const std::string &backupPath) {
    if (plan.verdict == Verdict::AlreadyDone)
        return outcome(Result::AlreadyDone, plan.reason);
    if (plan.verdict != Verdict::Write)
        return outcome(Result::Refused, "refused: " + plan.reason);
    // Time may have passed since `current` was read, for instance while the user was being asked.
    // A plan made for another image must not be written, nor the wrong image backed up.
    device::EepromContents now;
    if (device::readEeprom(handle, now) != FT_OK)
        return outcome(Result::ChipFailed, "the chip's EEPROM cannot be read; nothing was written");
    if (now.image != current.image)
        return outcome(Result::Failed,
                       "the chip's EEPROM changed since it was read; nothing was written");
    std::string error;
    // The backup has to be on disk before the first write. As saveBackup() refuses an existing
    // file, a backupPath already in use ends the change here.
    if (!saveBackup(backupPath, current.image, error))
        return outcome(Result::Failed, error + "; nothing was written");
    const std::string kept = "; the backup " + backupPath + " holds the image from before";
    std::string warning;
    // The status is kept but does not decide: what the chip reads back does.
    const FT_STATUS written = device::writeEeprom(handle, plan.image, &warning);
    device::EepromContents after;
    if (device::readEeprom(handle, after) != FT_OK)
        return outcome(Result::ChipFailed, "the EEPROM cannot be read back after the write" + kept);
    // The chip may return more than was planned: for a 128-byte plan and 256 bytes read, the first
    // 128 are compared. The size test comes first so that std::equal() cannot run past a shorter
    // reading.
    const bool same = after.image.size() >= plan.image.size() &&
                      std::equal(plan.image.begin(), plan.image.end(), after.image.begin());
    if (!same)
        return outcome(Result::ChipFailed,
                       std::string(written != FT_OK ? "the write failed"
                                                    : "the EEPROM reads back other than "
                                                      "written") +
                           kept);
    Outcome done = outcome(Result::Written, "written and read back" + kept +
                                                "; unplug the chip and plug it in again for it "
                                                "to take effect");
    // Reached only when the contents match, so a reported failure becomes a warning and the result
    // stays Written.
    if (written != FT_OK)
        done.warnings.push_back("the chip reported a failure during the write, yet it reads "
                                "back as written");
    if (!warning.empty())
        done.warnings.push_back(warning);
    return done;
}

} // namespace kdr740::eeprom
