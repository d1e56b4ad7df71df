#include "Report.h"

#include "Console.h"
#include "ExitStatus.h"
#include "FigureTable.h"
#include "ShiftJis.h"

#include <QJsonDocument>

#include <csignal>
#include <cstring>

namespace kdr740::cli {

namespace {

QString rateText(double megabytesPerSecond) {
    return QStringLiteral("%1 MB/s").arg(megabytesPerSecond, 0, 'f', 2);
}

QString signalName(int number) {
    switch (number) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(number);
    }
}

} // namespace

QStringList figureLines(const check::Figures &f) {
    QStringList lines;
    for (const check::FigureInfo &info : check::kFigureTable) {
        lines << QString::fromLatin1(info.name) + QStringLiteral(": ") +
                     QString::fromStdString(check::figureText(info, info.value(f)));
    }
    return lines;
}

QString progressText(const check::Figures &f, std::optional<std::uint64_t> target) {
    QString text = QStringLiteral("%1 s  %2 bytes")
                       .arg(std::chrono::duration<double>(f.elapsed).count(), 0, 'f', 1)
                       .arg(f.bytes);
    if (target && *target > 0)
        text += QStringLiteral(" (%1%)").arg(
            static_cast<int>(std::min(100.0, double(f.bytes) * 100 / double(*target))));
    text += QStringLiteral("  ") + rateText(f.rate);
    if (f.pattern != check::Pattern::None)
        text += QStringLiteral("  %1 errors  %2 gaps  %3 resyncs")
                    .arg(f.errors)
                    .arg(f.gaps)
                    .arg(f.resyncs);
    return text;
}

QJsonArray stepsJson(const std::vector<Step> &steps) {
    QJsonArray array;
    for (const Step &step : steps) {
        QJsonObject object{{QStringLiteral("step"), QString::fromLatin1(stepIdName(step.id))},
                           {QStringLiteral("ok"), step.ok},
                           {QStringLiteral("line"), step.line}};
        if (!step.ok && !step.reason.isEmpty())
            object.insert(QStringLiteral("reason"), step.reason);
        array.append(object);
    }
    return array;
}

QJsonObject boardJson(const Invocation &invocation, const BoardRun &run, int exitStatus) {
    QJsonObject object{
        {QStringLiteral("command"), QString::fromLatin1(commandName(invocation.command))},
        {QStringLiteral("serial"), invocation.serial},
        {QStringLiteral("steps"), stepsJson(run.steps())},
        {QStringLiteral("exit_status"), exitStatus},
    };
    if (invocation.command != Command::Eeprom)
        object.insert(QStringLiteral("mode"),
                      invocation.syncFifo ? QStringLiteral("sync") : QStringLiteral("async"));
    if (!run.notes().isEmpty())
        object.insert(QStringLiteral("eeprom"), run.notes().join(u'\n'));
    if (!run.failure().isEmpty())
        object.insert(QStringLiteral("error"), run.failure());
    if (!run.warnings().isEmpty())
        object.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(run.warnings()));
    if (run.stopped())
        object.insert(QStringLiteral("signal"), signalName(run.stopSignal()));
    return object;
}

int boardExitStatus(const BoardRun &run, int resultStatus) {
    if (run.stopped())
        return exitAfterSignal(run.stopSignal());
    if (!run.failure().isEmpty())
        return kExitBoard;
    return resultStatus;
}

void reportBoardTrouble(Console &console, const BoardRun &run) {
    for (const QString &note : run.notes())
        console.err(QStringLiteral("kdr740-fifo: ") + note);
    if (!run.failure().isEmpty())
        console.err(QStringLiteral("kdr740-fifo: ") + run.failure());
    if (!run.failureReason().isEmpty())
        console.err(QStringLiteral("kdr740-fifo: ") + run.failureReason());
    for (const QString &warning : run.warnings())
        console.err(QStringLiteral("kdr740-fifo: warning: ") + warning);
    if (run.stopped())
        console.err(QStringLiteral("kdr740-fifo: stopped by %1").arg(signalName(run.stopSignal())));
}

void printJson(Console &console, const QJsonObject &object, bool toStandardError) {
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (toStandardError)
        console.writeErr(text);
    else
        console.writeOut(text);
}

void printJsonLine(Console &console, const QJsonObject &object) {
    console.writeOut(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

QString escapedText(const QByteArray &bytes) {
    QString text;
    const QString decoded = decodeShiftJis(bytes);
    // Decoding and escaping go byte by byte only where the bytes are not text.
    if (!decoded.contains(QChar::ReplacementCharacter)) {
        for (const QChar c : decoded) {
            if (c == u'\\')
                text += QStringLiteral("\\\\");
            else if (c == u'\r')
                text += QStringLiteral("\\r");
            else if (c == u'\n')
                text += QStringLiteral("\\n");
            else if (c == u'\t')
                text += QStringLiteral("\\t");
            else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
            else
                text += c;
        }
        return text;
    }
    for (const char byte : bytes) {
        const auto b = static_cast<std::uint8_t>(byte);
        if (b >= 0x20 && b < 0x7F && b != '\\')
            text += QChar(b);
        else
            text += QStringLiteral("\\x%1").arg(b, 2, 16, QChar(u'0'));
    }
    return text;
}

} // namespace kdr740::cli
