/*
 * Examines one chip from the bus up to live reception and reports what was found. examine() does
 * the device work, passing each fact to the doctor checks and returning early once nothing is left
 * to look at; doctorCommand() prints the findings and derives the exit status. The chip is opened
 * twice, first for the EEPROM and then for reception, and the first handle must be closed before
 * the second open.
 */
#include "Commands.h"

#include "BoardRun.h"
#include "ChipListing.h"
#include "Console.h"
#include "DeviceList.h"
#include "DoctorChecks.h"
#include "ExitStatus.h"
#include "Report.h"
#include "StopSignals.h"

#include <atomic>

namespace kdr740::cli {

namespace {

using doctor::Finding;
using doctor::Verdict;

// How long the doctor listens to the board.
constexpr std::chrono::seconds kListen{2};

// Counts the received bytes and ignores their content. The atomic lets bytes() be read while
// take() is adding, and relaxed order is enough because no other data depends on the count.
class CountingTap : public ReceiveTap {
public:
    void take(const std::uint8_t *, std::size_t count) override {
        bytes_.fetch_add(count, std::memory_order_relaxed);
    }
    std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> bytes_{0};
};

// The chip open for the EEPROM read, closed however the doctor goes on.
class OpenForEeprom {
public:
    explicit OpenForEeprom(const std::string &serial) {
        if (FT_OpenEx(serial.c_str(), FT_OPEN_BY_SERIAL_NUMBER, &handle_) != FT_OK) {
            handle_ = nullptr;
            // Asked for straight after the failed open, because it reports on the latest one.
            failure_ = device::DeviceList::lastOpenFailure();
        }
    }
    ~OpenForEeprom() { close(); }
    // A copy would close the same handle a second time.
    OpenForEeprom(const OpenForEeprom &) = delete;
    OpenForEeprom &operator=(const OpenForEeprom &) = delete;

    FT_HANDLE handle() const { return handle_; }
    device::OpenFailure failure() const { return failure_; }
    void close() {
        if (handle_)
            FT_Close(handle_);
        // Null marks the chip as closed, so the destructor can call this again without effect.
        handle_ = nullptr;
    }

private:
    FT_HANDLE handle_ = nullptr;
    device::OpenFailure failure_ = device::OpenFailure::Unknown;
};

// Every check that can be made, in order; each one after a FAIL that leaves nothing to look
// at is left out.
std::vector<Finding> examine(const Invocation &invocation, StopSignals *stopSignals) {
    std::vector<Finding> findings;
    const auto chips = listChips();
    if (!chips) {
        // This is a failure of the listing itself; an empty list goes on to findChip, which
        // reports that no chip is there.
        findings.push_back({QStringLiteral("bus"), Verdict::Fail,
                            QStringLiteral("the chips cannot be listed; is USB usable here?")});
        return findings;
    }
    Finding bus;
    const auto chip = doctor::findChip(*chips, {invocation.serial, invocation.location}, bus);
    findings.push_back(bus);
    if (!chip)
        return findings;
    findings.push_back(doctor::speedCheck(chip->speed, invocation.syncFifo));
    findings.push_back(
        doctor::accessCheck(*chip, doctor::udevRuleInstalled(doctor::udevRuleFolders())));

    // From here on the chip is the only one there is, so opening it by its serial takes it
    // even when the serial is empty.
    Invocation mine = invocation;
    // The location found replaces the one asked for, in a copy, so that a chip picked by serial is
    // pinned too. Without a bus location the selection is skipped and the serial alone has to do.
    // `chipAt` lives until the function returns and so spans both opens.
    mine.location = QString::fromStdString(chip->location);
    ChipAtLocation chipAt;
    QString error;
    if (!mine.location.isEmpty() && !chipAt.select(mine, error)) {
        findings.push_back({QStringLiteral("bus"), Verdict::Fail, error});
        return findings;
    }
    // The location is preferred for the suggested command, since a blank chip has no serial to
    // name it by.
    const QString named = mine.location.isEmpty()
                              ? QStringLiteral("-s ") + QString::fromStdString(chip->serial)
                              : QStringLiteral("--location ") + mine.location;

    // Stays empty when the read fails, which eepromCheck turns into a warning. The inner block
    // ends the life of `open`, releasing the chip before BoardRun opens it.
    std::optional<device::EepromContents> contents;
    {
        OpenForEeprom open(chip->serial);
        findings.push_back(
            doctor::driverCheck(chip->kernelDriver, open.handle() != nullptr, open.failure()));
        if (!open.handle()) {
            findings.push_back(doctor::openFailure(open.failure()));
            return findings;
        }
        device::EepromContents read;
        if (device::readEeprom(open.handle(), read) == FT_OK)
            contents = read;
    }
    findings.push_back(doctor::eepromCheck(contents, named));

    // Reception is tried whatever the EEPROM check said, so a FAIL there does not hide what the
    // open and the data show.
    run::BoardRun run(stopSignals);
    auto counter = std::make_shared<CountingTap>();
    run.addTap(counter);
    const bool opened = run.open(QString::fromStdString(chip->serial), invocation.syncFifo);
    findings.push_back(doctor::openSteps(run.steps(), opened ? QString() : run.failure()));
    if (opened) {
        run.run(std::chrono::milliseconds(kListen));
        // Only a board failure is passed on; a run that ended in another way, such as by its time,
        // is judged by its byte count.
        const QString failure = run.end() == run::RunEnd::BoardFailed ? run.failure() : QString();
        findings.push_back(doctor::receptionCheck(counter->bytes(), run.elapsed(),
                                                  invocation.syncFifo, chip->speed, failure));
    }
    run.close();
    return findings;
}

} // namespace

int doctorCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals) {
    const std::vector<Finding> findings = examine(invocation, stopSignals);
    bool failed = false;
    QJsonArray checks;
    for (const Finding &finding : findings) {
        // A single FAIL decides the exit status; warnings leave it at pass.
        failed = failed || finding.verdict == Verdict::Fail;
        checks.append(QJsonObject{{QStringLiteral("check"), finding.check},
                                  {QStringLiteral("verdict"), doctor::verdictName(finding.verdict)},
                                  {QStringLiteral("message"), finding.message}});
        // The widths fit the longest entries, "WARN" or "FAIL" and "permission", so the messages
        // line up.
        if (!invocation.json)
            console.out(QStringLiteral("%1  %2  %3")
                            .arg(doctor::verdictName(finding.verdict).leftJustified(4),
                                 finding.check.leftJustified(10), finding.message));
    }
    const int status = failed ? kExitFail : kExitPass;
    if (invocation.json) {
        QJsonObject object{{QStringLiteral("mode"),
                            invocation.syncFifo ? QStringLiteral("sync") : QStringLiteral("async")},
                           {QStringLiteral("checks"), checks}};
        // The report repeats the serial and location as asked for, not those of the chip found,
        // and omits whichever was not given.
        if (!invocation.serial.isEmpty())
            object.insert(QStringLiteral("serial"), invocation.serial);
        if (!invocation.location.isEmpty())
            object.insert(QStringLiteral("location"), invocation.location);
        printReport(console, invocation, status, object);
    }
    return status;
}

} // namespace kdr740::cli
