/*
 * Turns facts gathered elsewhere about a chip (its list entry, kernel driver, EEPROM contents,
 * open steps, byte count) into findings, each a check name, a verdict and a message for the user.
 * The functions share no state, so a result depends on the arguments alone, except that
 * udevRuleInstalled looks at the file system. findChip comes first, since its one match supplies
 * the speed, permission and driver that later checks judge. Within a check the tests run from the
 * most basic obstacle to the finest, and the first that applies decides the verdict.
 */
#include "DoctorChecks.h"

#include "ChipListing.h"
#include "usb/PermissionNotice.h"

#include <QFileInfo>

namespace kdr740::cli::doctor {

namespace {

Finding ok(const char *check, const QString &message) {
    return {QString::fromLatin1(check), Verdict::Ok, message};
}
Finding warn(const char *check, const QString &message) {
    return {QString::fromLatin1(check), Verdict::Warn, message};
}
Finding fail(const char *check, const QString &message) {
    return {QString::fromLatin1(check), Verdict::Fail, message};
}

QString text(const std::string &value) {
    return QString::fromStdString(value);
}

// `rate` is in bytes per second and a MB is 1e6 bytes. Below 10 MB/s two decimals are kept, from
// there on one: 8250000 gives "8.25" and 38400000 gives "38.4".
QString mbPerSecond(double rate) {
    return QString::number(rate / 1e6, 'f', rate < 10e6 ? 2 : 1);
}

// What a link of that kind passes at best, in MB/s, for the user to compare.
const char *reach(bool syncFifo, device::UsbSpeed speed) {
    // Full speed is tested before the mode because the slow link is the limit in either mode. An
    // unknown speed falls through to the figure for the mode.
    if (speed == device::UsbSpeed::Full)
        return "a full-speed port passes about 1 MB/s";
    return syncFifo ? "sync 245 FIFO on a high-speed port reaches about 40 MB/s"
                    : "async 245 FIFO reaches about 8 MB/s";
}

} // namespace

QString verdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Ok:
        return QStringLiteral("OK");
    case Verdict::Warn:
        return QStringLiteral("WARN");
    case Verdict::Fail:
        // Leaves the switch for the return below, so every path returns a string and the switch
        // needs no default label.
        break;
    }
    return QStringLiteral("FAIL");
}

// An empty serial or location in `wanted` matches every chip; when both are set, both must match.
// `finding` is written on every path, and the chip is returned as a copy that does not depend on
// the list.
std::optional<device::DeviceInfo> findChip(const std::vector<device::DeviceInfo> &chips,
                                           const Wanted &wanted, Finding &finding) {
    std::vector<device::DeviceInfo> matches;
    for (const device::DeviceInfo &chip : chips)
        if ((wanted.serial.isEmpty() || text(chip.serial) == wanted.serial) &&
            (wanted.location.isEmpty() || text(chip.location) == wanted.location))
            matches.push_back(chip);
    // Only the wording depends on this: the location is named when both were given, and the text
    // stays empty when neither was.
    const QString where = !wanted.location.isEmpty() ? QStringLiteral("at ") + wanted.location
                          : !wanted.serial.isEmpty()
                              ? QStringLiteral("with serial ") + wanted.serial
                              : QString();
    if (matches.empty()) {
        finding =
            fail("bus", (where.isEmpty() ? QStringLiteral("no chip on the bus")
                                         : QStringLiteral("no chip %1 on the bus").arg(where)) +
                            QStringLiteral("; check the cable and the board's power, and "
                                           "look for 0403:6014 (FT232H) or 0403:6010 "
                                           "(FT2232H) in lsusb"));
        return std::nullopt;
    }
    // Several matches are refused rather than the first one taken. With two chips and nothing
    // asked for, the message starts "2 chips attached"; two chips sharing a serial end up here as
    // well.
    if (matches.size() > 1) {
        finding = fail("bus", QStringLiteral("%1 chips %2; name one with -s SERIAL or --location "
                                             "(kdr740-fifo list shows them)")
                                  .arg(matches.size())
                                  .arg(where.isEmpty() ? QStringLiteral("attached") : where));
        return std::nullopt;
    }
    const device::DeviceInfo &chip = matches.front();
    // The four strings go through one arg() call, which fills all markers in a single pass, so a
    // "%1" inside the chip's own description is printed as it stands.
    finding = ok("bus", QStringLiteral("%1 at %2, serial %3, \"%4\"")
                            .arg(vidPid(chip.id),
                                 chip.location.empty() ? QStringLiteral("no bus location")
                                                       : text(chip.location),
                                 chip.serial.empty() ? QStringLiteral("(none)") : text(chip.serial),
                                 text(chip.description)));
    return chip;
}

Finding speedCheck(device::UsbSpeed speed, bool syncFifo) {
    switch (speed) {
    case device::UsbSpeed::High:
        return ok("speed", QStringLiteral("high speed (480 Mbit/s)"));
    case device::UsbSpeed::Full: {
        const QString message =
            QStringLiteral("full speed (12 Mbit/s): the link cannot pass about 1 MB/s; plug the "
                           "chip into a USB 2.0 port directly, not through a USB 1.1 hub");
        // The same slow link fails sync mode, which cannot work on it, but only warns in async
        // mode.
        return syncFifo ? fail("speed",
                               QStringLiteral("%1 (sync 245 FIFO needs high speed)").arg(message))
                        : warn("speed", message);
    }
    case device::UsbSpeed::Unknown:
        break;
    }
    // An unknown speed proves nothing against the port, so it is a warning in both modes.
    return warn("speed", QStringLiteral("unknown; sync 245 FIFO needs a high-speed port"));
}

// The chip's `permitted` flag alone decides the verdict; whether the rule is installed only
// selects the advice. A missing rule is therefore still OK when this user has access.
Finding accessCheck(const device::DeviceInfo &chip, bool ruleInstalled) {
    const QString rule = QString::fromLatin1(device::usb::kUdevRulesFile);
    if (chip.permitted)
        return ok("permission",
                  ruleInstalled ? QStringLiteral("this user may open it; %1 is installed").arg(rule)
                                : QStringLiteral("this user may open it (%1 is not "
                                                 "installed; other users may need it)")
                                      .arg(rule));
    if (ruleInstalled)
        return fail("permission",
                    QStringLiteral("this user may not open it, though %1 is installed: plug the "
                                   "chip in again (the rule acts at plug-in), or on a bench "
                                   "without a local seat use the group variant in the rule file")
                        .arg(rule));
    return fail("permission",
                QStringLiteral("this user may not open it: copy packaging/udev/%1 to "
                               "/etc/udev/rules.d/, run sudo udevadm control --reload-rules and "
                               "plug the chip in again")
                    .arg(rule));
}

// The order of the tests matters: `failure` means something only when the open did not succeed, so
// `opened` is looked at first. A driver name together with a successful open means that the driver
// gave the chip up.
Finding driverCheck(const std::string &driver, bool opened, device::OpenFailure failure) {
    if (driver.empty())
        return ok("driver", QStringLiteral("no kernel driver holds it"));
    if (opened)
        return ok("driver", QStringLiteral("%1 held it and let go when it was opened (its serial "
                                           "port is gone until the chip is plugged in again)")
                                .arg(text(driver)));
    if (failure == device::OpenFailure::Busy)
        return fail("driver", QStringLiteral("%1 holds it and would not let go: unload it (sudo "
                                             "rmmod ftdi_sio) or close the program using its "
                                             "serial port")
                                  .arg(text(driver)));
    // Any other failure says nothing about the driver, so this stays a warning. For example,
    // "ftdi_sio" with NoPermission gives WARN here, while openFailure reports the FAIL.
    return warn("driver", QStringLiteral("%1 holds it; whether it lets go was not tried, as the "
                                         "chip could not be opened")
                              .arg(text(driver)));
}

// Meant for an open that has already failed, so even Unknown, where no cause could be told, is a
// FAIL.
Finding openFailure(device::OpenFailure failure) {
    switch (failure) {
    case device::OpenFailure::NoPermission:
        return fail("open", QStringLiteral("no permission to open it (see permission above)"));
    case device::OpenFailure::Busy:
        return fail("open", QStringLiteral("the chip is in use: close the program that has it "
                                           "open and try again"));
    case device::OpenFailure::Unknown:
        break;
    }
    return fail("open", QStringLiteral("FT_OPEN_BY_SERIAL_NUMBER failed; unplug the chip, plug it "
                                       "in again and run the doctor again"));
}

// The state of the whole EEPROM is judged before the channel mode, because the mode counts only
// when the chip uses the contents. Blank is tested ahead of the checksum since its remedy also
// needs a new serial.
Finding eepromCheck(const std::optional<device::EepromContents> &contents, const QString &chip) {
    if (!contents)
        return warn("eeprom", QStringLiteral("it cannot be read; channel A's mode is unknown"));
    // `chip` is a ready-made option, so "--location 1-2" gives "kdr740-fifo eeprom --location 1-2
    // --set-fifo --backup FILE". The branches below append what else their case needs.
    const QString setFifo =
        QStringLiteral("kdr740-fifo eeprom %1 --set-fifo --backup FILE").arg(chip);
    if (contents->blank)
        return fail("eeprom", QStringLiteral("blank: the chip runs as a UART and has no serial; "
                                             "run %1 --force --new-serial SERIAL, then plug it in "
                                             "again")
                                  .arg(setFifo));
    if (contents->badChecksum)
        return fail("eeprom", QStringLiteral("bad checksum: the chip ignores it and runs as a "
                                             "UART; run %1 --force, then plug it in again")
                                  .arg(setFifo));
    // Only the first channel is judged. An empty list counts as Unknown, which also keeps index 0
    // from being read when there is no channel.
    const device::ChannelType type =
        contents->channels.empty() ? device::ChannelType::Unknown : contents->channels[0].type;
    const QString mode = QString::fromLatin1(device::channelTypeName(type));
    if (type == device::ChannelType::Fifo245)
        return ok("eeprom", QStringLiteral("channel A in 245 FIFO mode, checksum good"));
    // An unrecognised mode is not known to be wrong, so it warns, and its command carries --force.
    // A recognised mode other than 245 FIFO fails below, with the plain command.
    if (type == device::ChannelType::Unknown)
        return warn("eeprom", QStringLiteral("channel A's mode is one this tool does not know; "
                                             "%1 --force sets 245 FIFO")
                                  .arg(setFifo));
    return fail("eeprom", QStringLiteral("channel A in %1 mode, so the FIFO passes no data; run "
                                         "%2, then plug the chip in again")
                              .arg(mode, setFifo));
}

// An empty `failure` means that the open succeeded. Otherwise the steps are put in brackets after
// the failure, showing how far the open got.
Finding openSteps(const std::vector<Step> &steps, const QString &failure) {
    QStringList shown;
    for (const Step &step : steps)
        shown << step.line;
    if (failure.isEmpty())
        return ok("open", shown.join(QStringLiteral(", ")));
    return fail("open", QStringLiteral("%1 (%2); unplug the chip, plug it in again and run the "
                                       "doctor again")
                            .arg(failure, shown.join(QStringLiteral(", "))));
}

// A failure outranks the byte count, since a run that broke off may still have received data. The
// rate never lowers the verdict: a slow run is OK, with the attainable figure beside it for
// comparison.
Finding receptionCheck(std::uint64_t bytes, std::chrono::nanoseconds elapsed, bool syncFifo,
                       device::UsbSpeed speed, const QString &failure) {
    if (!failure.isEmpty())
        return fail("reception", failure);
    // Silence is only a warning, because an idle board looks the same as one that cannot send.
    if (bytes == 0)
        return warn("reception",
                    QStringLiteral("no data: the board sends nothing; see the README's firmware "
                                   "notes"));
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // Guards the division when no time has elapsed. 80000000 bytes in 2 s give 4e7, shown as
    // "80000000 bytes in 2.0 s, 40.0 MB/s".
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    return ok("reception",
              QStringLiteral("%1 bytes in %2 s, %3 MB/s (%4)")
                  .arg(bytes)
                  .arg(seconds, 0, 'f', 1)
                  .arg(mbPerSecond(rate), QString::fromLatin1(reach(syncFifo, speed))));
}

// Only the presence of a file with the rule's name counts; its content is not read. The first hit
// settles it, and an empty list of folders gives false.
bool udevRuleInstalled(const QStringList &folders) {
    for (const QString &folder : folders)
        if (QFileInfo::exists(folder + u'/' + QString::fromLatin1(device::usb::kUdevRulesFile)))
            return true;
    return false;
}

// The order has no effect on udevRuleInstalled, for which one hit in any folder is enough.
QStringList udevRuleFolders() {
    return {QStringLiteral("/etc/udev/rules.d"), QStringLiteral("/run/udev/rules.d"),
            QStringLiteral("/usr/lib/udev/rules.d"), QStringLiteral("/lib/udev/rules.d"),
            QStringLiteral("/usr/local/lib/udev/rules.d")};
}

} // namespace kdr740::cli::doctor
