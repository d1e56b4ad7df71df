/*
 * Lists the chips and virtual boards that listChips() returns, as JSON or as a table. One loop
 * builds both the JSON entries and the table rows, and the invocation then decides which is
 * printed. Only a failed listing gives kExitBoard; an empty list still passes.
 */
#include "Commands.h"

#include "ChipListing.h"
#include "Console.h"
#include "ExitStatus.h"
#include "Report.h"

namespace kdr740::cli {

namespace {

QString orNone(const std::string &text) {
    return text.empty() ? QStringLiteral("(none)") : QString::fromStdString(text);
}

} // namespace

int listCommand(const Invocation &invocation, Console &console) {
    const auto chips = listChips();
    // No value means the listing itself failed, which is kept apart from a list with nothing in
    // it.
    if (!chips) {
        const QString error = QStringLiteral("the chips cannot be listed");
        if (invocation.json)
            printReport(console, invocation, kExitBoard, {{QStringLiteral("error"), error}});
        console.err(QStringLiteral("kdr740-fifo: ") + error);
        return kExitBoard;
    }
    QJsonArray array;
    QStringList rows;
    for (const device::DeviceInfo &info : *chips) {
        // An empty reason means the chip can be opened, so "can_open" and "why_not" both follow
        // from it.
        const QString whyNot = QString::fromStdString(info.unavailable);
        const QString location = QString::fromStdString(info.location);
        QJsonObject entry{
            {QStringLiteral("serial"), QString::fromStdString(info.serial)},
            {QStringLiteral("location"), location},
            {QStringLiteral("description"), QString::fromStdString(info.description)},
            {QStringLiteral("vid_pid"), vidPid(info.id)},
            {QStringLiteral("speed"), speedName(info.speed)},
            {QStringLiteral("kernel_driver"), QString::fromStdString(info.kernelDriver)},
            {QStringLiteral("permitted"), info.permitted},
            {QStringLiteral("can_open"), whyNot.isEmpty()}};
        if (!whyNot.isEmpty())
            entry.insert(QStringLiteral("why_not"), whyNot);
        array.append(entry);
        // The widths match the header below: 10 characters and two spaces put SERIAL at column 12,
        // counted from 0. leftJustified() pads but does not cut, so a longer value pushes the rest
        // of its row right. All seven values go in at once, so a "%1" inside a description is left
        // alone.
        rows << QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                    .arg(location.isEmpty() ? QStringLiteral("-").leftJustified(10)
                                            : location.leftJustified(10),
                         orNone(info.serial).leftJustified(15), vidPid(info.id),
                         speedName(info.speed).leftJustified(7),
                         (info.kernelDriver.empty() ? QStringLiteral("-")
                                                    : QString::fromStdString(info.kernelDriver))
                             .leftJustified(10),
                         (info.permitted ? QStringLiteral("yes") : QStringLiteral("no"))
                             .leftJustified(6),
                         QString::fromStdString(info.description) +
                             (whyNot.isEmpty() ? QString() : QStringLiteral(" (") + whyNot + u')'));
    }
    if (invocation.json) {
        // With no chips "devices" is an empty array, and the message below is not printed.
        printReport(console, invocation, kExitPass, {{QStringLiteral("devices"), array}});
    } else if (rows.isEmpty()) {
        console.err(QStringLiteral("kdr740-fifo: no chip or virtual board found"));
    } else {
        console.out(QStringLiteral("LOCATION    SERIAL           VID:PID    SPEED    DRIVER      "
                                   "ACCESS  DESCRIPTION"));
        for (const QString &row : rows)
            console.out(row);
    }
    return kExitPass;
}

} // namespace kdr740::cli
