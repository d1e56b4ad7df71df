#include "Commands.h"

#include "BackupFile.h"
#include "Console.h"
#include "EepromChange.h"
#include "ExitStatus.h"
#include "ImageChange.h"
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
        if (FT_OpenEx(bytes.constData(), FT_OPEN_BY_SERIAL_NUMBER, &handle_) != FT_OK)
            handle_ = nullptr;
    }
    ~OpenChip() {
        if (handle_)
            FT_Close(handle_);
    }
    OpenChip(const OpenChip &) = delete;
    OpenChip &operator=(const OpenChip &) = delete;
    FT_HANDLE handle() const { return handle_; }

private:
    FT_HANDLE handle_ = nullptr;
};

struct Result {
    int status = kExitPass;
    QString message; // what was done or why not
    bool written = false;
};

Result change(const Invocation &invocation, Console &console, FT_HANDLE handle,
              const EepromContents &current) {
    const bool restoring = !invocation.restoreFrom.isEmpty();
    if (!restoring && !current.blank && !current.badChecksum && !current.channels.empty() &&
        current.channels[0].type == device::ChannelType::Fifo245)
        return {kExitPass, QStringLiteral("channel A is already 245 FIFO; nothing was written")};

    eeprom::Plan plan;
    if (restoring) {
        std::vector<std::uint8_t> backup;
        std::string error;
        if (!eeprom::loadBackup(QFile::encodeName(invocation.restoreFrom).toStdString(), backup,
                                error))
            return {kExitFail, text(error) + QStringLiteral("; nothing was written")};
        plan = eeprom::planRestore(current, backup, invocation.force);
    } else {
        plan = eeprom::planSetFifo(current, invocation.force);
    }
    if (!plan.ok)
        return {kExitFail, QStringLiteral("refused: ") + text(plan.refusal)};

    if (!invocation.yes) {
        if (!console.canAsk())
            return {kExitUsage, QStringLiteral("not written: without a terminal to ask on, "
                                               "--yes is needed to write the EEPROM")};
        const QString what =
            restoring
                ? QStringLiteral("Write %1 back to the EEPROM of %2")
                      .arg(invocation.restoreFrom, invocation.serial)
                : QStringLiteral("Set channel A of %1 (%2) to 245 FIFO")
                      .arg(invocation.serial, QString::fromLatin1(device::chipName(current.chip)));
        const QString answer =
            console
                .ask(QStringLiteral("%1? The image from before goes to %2. [y/N] ")
                         .arg(what, invocation.backup))
                .trimmed()
                .toLower();
        if (const int signalNumber = StopSignals::received())
            return {exitAfterSignal(signalNumber), QStringLiteral("stopped; nothing was written")};
        if (answer != QLatin1String("y") && answer != QLatin1String("yes"))
            return {kExitFail, QStringLiteral("nothing was written")};
    }
    if (const int signalNumber = StopSignals::received())
        return {exitAfterSignal(signalNumber), QStringLiteral("stopped; nothing was written")};

    const eeprom::Outcome outcome = eeprom::applyPlan(
        handle, current, plan, QFile::encodeName(invocation.backup).toStdString());
    return {outcome.ok           ? kExitPass
            : outcome.chipFailed ? kExitBoard
                                 : kExitFail,
            text(outcome.message), outcome.ok};
}

} // namespace

int eepromCommand(const Invocation &invocation, Console &console, StopSignals *) {
    const bool changing = invocation.setFifo || !invocation.restoreFrom.isEmpty();
    QJsonObject object{{QStringLiteral("command"), QStringLiteral("eeprom")},
                       {QStringLiteral("serial"), invocation.serial}};
    auto finish = [&](int status, const QString &error) {
        if (invocation.json) {
            object.insert(QStringLiteral("exit_status"), status);
            printJson(console, object);
        }
        if (!error.isEmpty())
            console.err(QStringLiteral("kdr740-fifo: ") + error);
        return status;
    };

    OpenChip chip(invocation.serial);
    object.insert(
        QStringLiteral("steps"),
        stepsJson({Step{QStringLiteral("FT_OPEN_BY_SERIAL_NUMBER"), chip.handle() != nullptr}}));
    if (!chip.handle())
        return finish(kExitBoard, QStringLiteral("FT_OPEN_BY_SERIAL_NUMBER : NG"));
    EepromContents current;
    if (device::readEeprom(chip.handle(), current) != FT_OK)
        return finish(kExitBoard, QStringLiteral("the chip's EEPROM cannot be read"));
    object.insert(QStringLiteral("eeprom"), contentsJson(current));
    if (!invocation.json)
        for (const QString &line : contentsLines(current))
            console.out(line);
    if (!changing)
        return finish(kExitPass, QString());

    const Result result = change(invocation, console, chip.handle(), current);
    object.insert(QStringLiteral("change"),
                  invocation.setFifo ? QStringLiteral("set-fifo") : QStringLiteral("restore"));
    object.insert(QStringLiteral("written"), result.written);
    object.insert(QStringLiteral("message"), result.message);
    if (!invocation.json && result.status == kExitPass)
        console.out(result.message);
    return finish(result.status, result.status == kExitPass ? QString() : result.message);
}

} // namespace kdr740::cli
