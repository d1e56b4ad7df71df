/*
 * Turns the outcome of a board run into an exit status, JSON fields and lines on standard error. A
 * command gets its status from boardExitStatus(), builds its object with boardJson() and hands it
 * to printReport(), where reportJson() merges in the envelope and the figures before printObject()
 * writes the bytes. The JSON and reportBoardTrouble() read the same run, so a script and a person
 * hear of the same failure, warnings and stop.
 */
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

QString signalName(int number) {
    switch (number) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    // A number outside the three cases still gets a readable text: 10 becomes "signal 10".
    default:
        return QStringLiteral("signal %1").arg(number);
    }
}

} // namespace

QJsonObject figuresJson(const check::Figures &f, std::initializer_list<std::string_view> names) {
    const QJsonObject all = report::figuresJson(f);
    QJsonObject some;
    for (const std::string_view name : names) {
        const QString key = QString::fromLatin1(name.data(), qsizetype(name.size()));
        // A name that the full set lacks yields an undefined value, and inserting that leaves the
        // key out rather than writing null.
        some.insert(key, all.value(key));
    }
    return some;
}

QJsonObject boardJson(const Invocation &invocation, const run::BoardRun &run, int exitStatus) {
    QJsonObject object{
        {QStringLiteral("command"), QString::fromLatin1(commandName(invocation.command))},
        {QStringLiteral("serial"), invocation.serial},
        {QStringLiteral("steps"), stepsJson(run.steps())},
        {QStringLiteral("exit_status"), exitStatus},
    };
    if (invocation.command != Command::Eeprom)
        object.insert(QStringLiteral("mode"), report::fifoModeName(invocation.syncFifo));
    // Notes become one string with line breaks, while warnings below stay an array. The optional
    // keys are absent, not empty, when there is nothing to tell.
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

int boardExitStatus(const run::BoardRun &run, int resultStatus) {
    // The stop is tested first, so a run that was stopped and also failed reports the signal. The
    // command's own result counts only when neither happened.
    if (run.stopped())
        return exitAfterSignal(run.stopSignal());
    if (!run.failure().isEmpty())
        return kExitBoard;
    return resultStatus;
}

QString verdictName(int exitStatus, const run::BoardRun &run) {
    return report::verdictName(exitStatus, run.stopped());
}

void reportBoardTrouble(Console &console, const run::BoardRun &run) {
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

namespace {

void printObject(Console &console, const QJsonObject &object, bool pretty, bool toStandardError) {
    QByteArray text =
        QJsonDocument(object).toJson(pretty ? QJsonDocument::Indented : QJsonDocument::Compact);
    // Indented JSON already ends in a newline and compact JSON does not. Adding it only where it
    // lacks keeps one object per line without blank lines between them.
    if (!text.endsWith('\n'))
        text += '\n';
    if (toStandardError)
        console.writeErr(text);
    else
        console.writeOut(text);
}

} // namespace

void printJsonLine(Console &console, const QJsonObject &object) {
    printObject(console, object, false, false);
}

QJsonObject reportJson(const Invocation &invocation, int exitStatus, QJsonObject fields,
                       const std::optional<QJsonObject> &figures) {
    const QJsonObject common = report::envelopeJson(
        QString::fromLatin1(commandName(invocation.command)), invocation.started, exitStatus);
    // Inserting replaces an existing key, so where the caller's fields and the envelope share one,
    // such as the command, the envelope's value stands.
    for (auto it = common.begin(); it != common.end(); ++it)
        fields.insert(it.key(), it.value());
    if (figures)
        fields.insert(QStringLiteral("figures"), *figures);
    return fields;
}

void printReport(Console &console, const Invocation &invocation, int exitStatus,
                 const QJsonObject &fields, const std::optional<QJsonObject> &figures,
                 bool toStandardError) {
    printObject(console, reportJson(invocation, exitStatus, fields, figures), invocation.pretty,
                toStandardError);
}

void printUsageError(Console &console, const Parsed &parsed, const StartTime &started) {
    // Parsing gave no invocation here, so the command name, the status and the indentation come
    // from the parse result itself.
    QJsonObject object = report::envelopeJson(parsed.command, started, parsed.exitStatus);
    object.insert(QStringLiteral("error"), parsed.error);
    printObject(console, object, parsed.pretty, false);
}

QString escapedText(const QByteArray &bytes) {
    QString text;
    const QString decoded = decodeShiftJis(bytes);
    // Decoding and escaping go byte by byte only where the bytes are not text.
    if (!decoded.contains(QChar::ReplacementCharacter)) {
        for (const QChar c : decoded) {
            // The backslash is doubled so that a real one cannot be mistaken for the start of an
            // escape.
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
        // Plain char may be signed, in which case 0xFF would be negative and print as a longer
        // number. Unsigned, it gives \xff.
        const auto b = static_cast<std::uint8_t>(byte);
        // The backslash is left out of the printable range, so it comes out as \x5c and every
        // backslash in this form starts an escape. The bytes 48 FF 0A become H\xff\x0a.
        if (b >= 0x20 && b < 0x7F && b != '\\')
            text += QChar(b);
        else
            text += QStringLiteral("\\x%1").arg(b, 2, 16, QChar(u'0'));
    }
    return text;
}

} // namespace kdr740::cli
