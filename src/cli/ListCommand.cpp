#include "Commands.h"

#include "Console.h"
#include "DeviceList.h"
#include "ExitStatus.h"
#include "Report.h"

namespace kdr740::cli {

namespace {

QString hex4(std::uint32_t value) {
    return QStringLiteral("%1").arg(value, 4, 16, QChar(u'0'));
}

} // namespace

int listCommand(const Invocation &invocation, Console &console) {
    auto &devices = device::DeviceList::instance();
    std::uint32_t count = 0;
    if (devices.createInfoList(count) != FT_OK) {
        console.err(QStringLiteral("kdr740-fifo: the chips cannot be listed"));
        return kExitBoard;
    }
    QJsonArray array;
    QStringList rows;
    for (std::uint32_t index = 0; index < count; ++index) {
        device::DeviceInfo info;
        FT_HANDLE handle = nullptr;
        if (devices.infoDetail(index, info, handle) != FT_OK)
            continue;
        const QString serial = QString::fromStdString(info.serial);
        const QString description = QString::fromStdString(info.description);
        const QString vidPid = hex4(info.id >> 16) + u':' + hex4(info.id & 0xFFFF);
        const QString whyNot = QString::fromStdString(info.unavailable);
        QJsonObject entry{{QStringLiteral("serial"), serial},
                          {QStringLiteral("description"), description},
                          {QStringLiteral("vid_pid"), vidPid},
                          {QStringLiteral("can_open"), whyNot.isEmpty()}};
        if (!whyNot.isEmpty())
            entry.insert(QStringLiteral("why_not"), whyNot);
        array.append(entry);
        rows << QStringLiteral("%1  %2  %3  %4")
                    .arg(serial.leftJustified(15), vidPid,
                         (whyNot.isEmpty() ? QStringLiteral("yes") : QStringLiteral("no"))
                             .leftJustified(8),
                         description +
                             (whyNot.isEmpty() ? QString() : QStringLiteral(" (") + whyNot + u')'));
    }
    if (invocation.json) {
        printJson(console, QJsonObject{{QStringLiteral("command"), QStringLiteral("list")},
                                       {QStringLiteral("devices"), array},
                                       {QStringLiteral("exit_status"), kExitPass}});
    } else if (rows.isEmpty()) {
        console.err(QStringLiteral("kdr740-fifo: no chip or virtual board found"));
    } else {
        console.out(QStringLiteral("%1  VID:PID    %2  DESCRIPTION")
                        .arg(QStringLiteral("SERIAL").leftJustified(15),
                             QStringLiteral("CAN OPEN").leftJustified(8)));
        for (const QString &row : rows)
            console.out(row);
    }
    return kExitPass;
}

} // namespace kdr740::cli
