// What the doctor makes of each thing it looks at: a verdict and, short of OK, what to do.
// Nothing here touches a chip.
#pragma once

#include "Backend.h"
#include "BoardRun.h"
#include "Eeprom.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace kdr740::cli::doctor {

enum class Verdict { Ok, Warn, Fail };

struct Finding {
    QString check;
    Verdict verdict = Verdict::Ok;
    QString message;
};

// "OK", "WARN", "FAIL".
QString verdictName(Verdict verdict);

// How the chip was asked for: by serial, by location, or neither (the only one there).
struct Wanted {
    QString serial;
    QString location;
};

// The chip `wanted` names among `chips`, or why there is none (`finding` then fails).
std::optional<device::DeviceInfo> findChip(const std::vector<device::DeviceInfo> &chips,
                                           const Wanted &wanted, Finding &finding);
Finding speedCheck(device::UsbSpeed speed, bool syncFifo);
// `ruleInstalled`: the project's udev rule is in one of the rule folders.
Finding accessCheck(const device::DeviceInfo &chip, bool ruleInstalled);
// `driver` as listed before the chip was opened; `opened` whether the open took it.
Finding driverCheck(const std::string &driver, bool opened, device::OpenFailure failure);
Finding openFailure(device::OpenFailure failure);
// Nothing: the EEPROM could not be read. `chip` names the chip in the command to run.
Finding eepromCheck(const std::optional<device::EepromContents> &contents, const QString &chip);
Finding openSteps(const std::vector<Step> &steps, const QString &failure);
Finding receptionCheck(std::uint64_t bytes, std::chrono::nanoseconds elapsed, bool syncFifo,
                       device::UsbSpeed speed, const QString &failure);

// Whether the rule file is in one of `folders`.
bool udevRuleInstalled(const QStringList &folders);
// Where udev reads rules from.
QStringList udevRuleFolders();

} // namespace kdr740::cli::doctor
