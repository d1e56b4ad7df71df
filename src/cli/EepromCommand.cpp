/*
 * Opens the chip with the invocation's serial, reads its EEPROM and reports the contents, then has
 * the image changed if the invocation asks for that. One QJsonObject gathers the results as the
 * steps go by, and every return passes through finish(), which prints it in JSON mode together
 * with the exit status. The change itself is made by eeprom::changeEeprom(), which is handed a
 * callback to askToWrite() for consent. A stop signal noticed during that callback comes back
 * through stopSignal and decides the exit status.
 */
#include "Commands.h"

#include "Console.h"
#include "EepromChange.h"
#include "ExitStatus.h"
#include "Report.h"
#include "StopSignals.h"
#include "d2xx.h"

#include <QFile>

namespace kdr740::cli {

namespace {

using device::EepromContents;

QString text(const std::string &value) {
    return QString::fromStdString(value);
}

QJsonObject contentsJson(const EepromContents &contents) {
    QJsonArray channels;
    for (std::size_t i = 0; i < contents.channels.size(); ++i) {
        const auto &channel = contents.channels[i];
        // The letter comes from the index, so channels[0] is A and channels[1] is B; the order of
        // the array carries meaning.
        channels.append(QJsonObject{
            {QStringLiteral("channel"), QString(QChar(u'A' + static_cast<char16_t>(i)))},
            {QStringLiteral("type"), QString::fromLatin1(device::channelTypeName(channel.type))},
            {QStringLiteral("driver"), QString::fromLatin1(device::driverName(channel.driver))}});
    }
    return QJsonObject{
        {QStringLiteral("chip"), QString::fromLatin1(device::chipName(contents.chip))},
        {QStringLiteral("size"), static_cast<qint64>(contents.size)},
        {QStringLiteral("blank"), contents.blank},
        {QStringLiteral("bad_checksum"), contents.badChecksum},
        {QStringLiteral("channels"), channels},
        {QStringLiteral("manufacturer"), text(contents.manufacturer)},
        {QStringLiteral("product"), text(contents.product)},
        {QStringLiteral("serial"), text(contents.serial)}};
}

// The same contents as contentsJson(), for reading by eye. A size of 0 becomes "unknown", and a
// blank image is called blank even when badChecksum is also set, because blank is tested first.
QStringList contentsLines(const EepromContents &contents) {
    QStringList lines{
        QStringLiteral("chip: %1").arg(QString::fromLatin1(device::chipName(contents.chip))),
        QStringLiteral("size: %1")
            .arg(contents.size ? QStringLiteral("%1 bytes").arg(contents.size)
                               : QStringLiteral("unknown")),
        QStringLiteral("image: %1")
            .arg(contents.blank         ? QStringLiteral("blank")
                 : contents.badChecksum ? QStringLiteral("bad checksum")
                                        : QStringLiteral("good"))};
    for (std::size_t i = 0; i < contents.channels.size(); ++i)
        lines << QStringLiteral("channel %1: %2 (driver %3)")
                     .arg(QChar(u'A' + static_cast<char16_t>(i)))
                     .arg(QString::fromLatin1(device::channelTypeName(contents.channels[i].type)),
                          QString::fromLatin1(device::driverName(contents.channels[i].driver)));
    lines << QStringLiteral("manufacturer: %1").arg(text(contents.manufacturer))
          << QStringLiteral("product: %1").arg(text(contents.product))
          << QStringLiteral("serial: %1").arg(text(contents.serial));
    return lines;
}

// The chip open for the command's whole run, closed however it ends.
class OpenChip {
public:
    explicit OpenChip(const QString &serial) {
        const QByteArray bytes = serial.toUtf8();
        // A failed open leaves a null handle, which is the test that the destructor and
        // eepromCommand() both rely on.
        if (FT_OpenEx(bytes.constData(), FT_OPEN_BY_SERIAL_NUMBER, &handle_) != FT_OK)
            handle_ = nullptr;
    }
    ~OpenChip() {
        if (handle_)
            FT_Close(handle_);
    }
    // A copy would close the same handle a second time.
    OpenChip(const OpenChip &) = delete;
    OpenChip &operator=(const OpenChip &) = delete;
    FT_HANDLE handle() const { return handle_; }

private:
    FT_HANDLE handle_ = nullptr;
};

// The command's exit status for each outcome.
int statusOf(eeprom::Result result, int stopSignal) {
    // AlreadyDone exits like Written, and the three results that break out share kExitFail; the
    // "outcome" word from resultName() is what tells them apart in the report.
    switch (result) {
    case eeprom::Result::Written:
    case eeprom::Result::AlreadyDone:
        return kExitPass;
    case eeprom::Result::CannotAsk:
        return kExitUsage;
    case eeprom::Result::Stopped:
        // Signal 2, for example, gives 128 + 2 = 130.
        return exitAfterSignal(stopSignal);
    case eeprom::Result::ChipFailed:
        return kExitBoard;
    case eeprom::Result::Refused:
    case eeprom::Result::Declined:
    case eeprom::Result::Failed:
        break;
    }
    return kExitFail;
}

// These words go into the JSON report under "outcome", so a rename here changes what scripts read.
const char *resultName(eeprom::Result result) {
    switch (result) {
    case eeprom::Result::Written:
        return "written";
    case eeprom::Result::AlreadyDone:
        return "already_done";
    case eeprom::Result::Refused:
        return "refused";
    case eeprom::Result::Declined:
        return "declined";
    case eeprom::Result::CannotAsk:
        return "not_asked";
    case eeprom::Result::Stopped:
        return "stopped";
    case eeprom::Result::Failed:
        return "failed";
    case eeprom::Result::ChipFailed:
        break;
    }
    return "chip_failed";
}

// The question, on the console unless --yes answered it; a stop request wins over any answer.
eeprom::Consent askToWrite(const Invocation &invocation, Console &console,
                           const EepromContents &current, const eeprom::Plan &plan,
                           int &stopSignal) {
    // Stores the signal for the caller as well as testing it: eepromCommand() needs the number for
    // the exit status, and 0 means none was received.
    auto stopped = [&] {
        stopSignal = StopSignals::receivedSignal();
        return stopSignal != 0;
    };
    if (!invocation.yes) {
        if (!console.canAsk())
            return eeprom::Consent::CannotAsk;
        const QString chip = invocation.location.isEmpty()
                                 ? invocation.serial
                                 : QStringLiteral("the chip at %1").arg(invocation.location);
        // A restore is tested first, then a new serial, so the last wording is left for a change
        // that has neither. An arg() call with several values replaces its markers in one pass, so
        // a file name that contains "%2" is not expanded.
        const QString what =
            !invocation.restoreFrom.isEmpty() ? QStringLiteral("Write %1 back to the EEPROM of %2")
                                                    .arg(invocation.restoreFrom, chip)
            : !invocation.newSerial.isEmpty()
                ? QStringLiteral("Write a fresh %1-byte image to the blank EEPROM of %2 (%3), "
                                 "with channel A in 245 FIFO and serial %4")
                      .arg(QString::number(plan.image.size()), chip,
                           QString::fromLatin1(device::chipName(current.chip)),
                           invocation.newSerial)
                : QStringLiteral("Set channel A of %1 (%2) to 245 FIFO")
                      .arg(chip, QString::fromLatin1(device::chipName(current.chip)));
        // Trimmed and lowercased, so " Yes" counts as yes; an empty answer falls to No, as the
        // capital N in the prompt says.
        const QString answer =
            console
                .ask(QStringLiteral("%1? The image from before goes to %2. [y/N] ")
                         .arg(what, invocation.backup))
                .trimmed()
                .toLower();
        // Tested before the answer, so that a stop during an empty answer is returned as Stopped
        // and not as No.
        if (stopped())
            return eeprom::Consent::Stopped;
        if (answer != QLatin1String("y") && answer != QLatin1String("yes"))
            return eeprom::Consent::No;
    }
    // Reached with --yes as well, so a signal received by now gives Stopped even when no question
    // was asked.
    return stopped() ? eeprom::Consent::Stopped : eeprom::Consent::Yes;
}

} // namespace

int eepromCommand(const Invocation &invocation, Console &console, StopSignals *) {
    const bool changing = invocation.setFifo || !invocation.restoreFrom.isEmpty();
    QJsonObject object{{QStringLiteral("serial"), invocation.serial}};
    if (!invocation.location.isEmpty())
        object.insert(QStringLiteral("location"), invocation.location);
    // Captures object by reference, so the report holds whatever had been inserted by the time of
    // the return: a failed open still reports its step, and a failed read lacks "eeprom". The
    // error goes to console.err in JSON mode too.
    auto finish = [&](int status, const QString &error) {
        if (invocation.json)
            printReport(console, invocation, status, object);
        if (!error.isEmpty())
            console.err(QStringLiteral("kdr740-fifo: ") + error);
        return status;
    };

    // Lives until the function returns, so the handle stays open across the read, the question and
    // the change, and is closed after the report is printed.
    OpenChip chip(invocation.serial);
    // The one step of a session's open that an EEPROM change takes, told as a session tells it.
    SessionEvent opened;
    opened.kind = SessionEvent::Kind::Step;
    opened.step = StepId::OpenBySerial;
    opened.ok = chip.handle() != nullptr;
    opened.text = QStringLiteral("FT_OPEN_BY_SERIAL_NUMBER");
    const QString openLine = informationLines(opened).value(0);
    object.insert(QStringLiteral("steps"),
                  stepsJson({Step{opened.step, opened.ok, openLine, QString()}}));
    if (!chip.handle())
        return finish(kExitBoard, openLine);
    EepromContents current;
    if (device::readEeprom(chip.handle(), current) != FT_OK)
        return finish(kExitBoard, QStringLiteral("the chip's EEPROM cannot be read"));
    // Inserted before any change, so "eeprom" describes the chip as it was found, even when
    // "written" is true.
    object.insert(QStringLiteral("eeprom"), contentsJson(current));
    if (!invocation.json)
        for (const QString &line : contentsLines(current))
            console.out(line);
    // Reading alone passes even for a blank image or a bad checksum; those are only reported.
    if (!changing)
        return finish(kExitPass, QString());

    eeprom::Request request;
    request.change = invocation.setFifo ? eeprom::Change::SetFifo : eeprom::Change::Restore;
    request.restoreFrom = QFile::encodeName(invocation.restoreFrom).toStdString();
    request.backupPath = QFile::encodeName(invocation.backup).toStdString();
    request.force = invocation.force;
    request.newSerial = invocation.newSerial.toStdString();
    // Filled by the callback below while changeEeprom() runs, so it is read only afterwards, by
    // statusOf().
    int stopSignal = 0;
    const eeprom::Outcome outcome =
        eeprom::changeEeprom(chip.handle(), current, request, [&](const eeprom::Plan &plan) {
            return askToWrite(invocation, console, current, plan, stopSignal);
        });
    const int status = statusOf(outcome.result, stopSignal);
    const QString message =
        outcome.result == eeprom::Result::CannotAsk
            ? QStringLiteral("not written: without a terminal to ask on, --yes is needed to "
                             "write the EEPROM")
            : text(outcome.message);
    QJsonArray warnings;
    for (const std::string &warning : outcome.warnings)
        warnings.append(text(warning));
    object.insert(QStringLiteral("change"),
                  invocation.setFifo ? QStringLiteral("set-fifo") : QStringLiteral("restore"));
    object.insert(QStringLiteral("outcome"), QString::fromLatin1(resultName(outcome.result)));
    object.insert(QStringLiteral("written"), outcome.written());
    object.insert(QStringLiteral("message"), message);
    object.insert(QStringLiteral("warnings"), warnings);
    // A pass is told on console.out, while other messages reach console.err through finish(). That
    // is why finish() gets an empty error on a pass.
    if (!invocation.json && status == kExitPass)
        console.out(message);
    for (const std::string &warning : outcome.warnings)
        console.err(QStringLiteral("kdr740-fifo: warning: ") + text(warning));
    return finish(status, status == kExitPass ? QString() : message);
}

} // namespace kdr740::cli
