// Carries out a planned EEPROM change on an open chip: the backup first, then the write,
// then a read back that must show exactly the new image.
#pragma once

#include "ImageChange.h"

#include "d2xx.h"

#include <string>

namespace kdr740::eeprom {

struct Outcome {
    bool ok = false;
    std::string message; // what happened, in one or two sentences
    // The chip failed (a read or the write), not the plan or the backup file.
    bool chipFailed = false;
};

// `current` is what the chip held when `plan` was made from it. Writes nothing unless the
// backup of `current` is safely in `backupPath`, and reads the chip again first: a chip that
// changed since is left alone.
Outcome applyPlan(FT_HANDLE handle, const device::EepromContents &current, const Plan &plan,
                  const std::string &backupPath);

} // namespace kdr740::eeprom
