// A change of the EEPROM from start to end: the plan, the question, the backup, the write and
// the read back that judges it. The faces only ask the question and show the outcome.
#pragma once

#include "ImageChange.h"

#include "d2xx.h"

#include <functional>
#include <string>
#include <vector>

namespace kdr740::eeprom {

enum class Change { SetFifo, Restore };

struct Request {
    Change change = Change::SetFifo;
    std::string restoreFrom; // Restore: the backup file to write back
    std::string backupPath;  // where the image from before goes; never replaced
    bool force = false;
    // SetFifo on a blank chip: a fresh image with this serial, sized to the part. The part's
    // size is probed first, which writes a mark into the blank part and blanks it again.
    std::string newSerial;
};

// The answer to "write it?", asked once a plan writes and before anything is written.
enum class Consent {
    Yes,
    No,
    CannotAsk, // nobody to ask, and no standing yes
    Stopped,   // a stop request came instead of an answer
};
using Confirm = std::function<Consent(const Plan &)>;

enum class Result {
    Written,     // written and read back as planned
    AlreadyDone, // nothing to write
    Refused,     // the plan's refusal
    Declined,    // Consent::No
    CannotAsk,   // Consent::CannotAsk
    Stopped,     // Consent::Stopped
    Failed,      // the backup file, or a chip that changed since it was read
    ChipFailed,  // a read or the write failed on the chip
};

struct Outcome {
    Result result = Result::Failed;
    std::string message; // what happened, in one or two sentences
    // What the change left otherwise than it found, the EEPROM aside; never a failure.
    std::vector<std::string> warnings;
    bool written() const { return result == Result::Written; }
};

// Plans `request` against `current` (what the chip open under `handle` held when read), asks
// `confirm` when the plan writes, then applies it.
Outcome changeEeprom(FT_HANDLE handle, const device::EepromContents &current,
                     const Request &request, const Confirm &confirm);

// Applies `plan`, made from `current`. Writes nothing unless the backup of `current` is
// safely in `backupPath`, and reads the chip again first: a chip that changed since is left
// alone. The write is judged by what the chip reads back.
Outcome applyPlan(FT_HANDLE handle, const device::EepromContents &current, const Plan &plan,
                  const std::string &backupPath);

} // namespace kdr740::eeprom
