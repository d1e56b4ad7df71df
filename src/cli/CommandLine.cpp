#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>
#include <limits>
#include <string>

namespace kdr740::cli {

namespace {

const QString kProgram = QStringLiteral("kdr740-fifo");

struct CommandInfo {
    Command command;
    const char *name;
    const char *synopsis;
    const char *summary;
};

const CommandInfo kCommands[] = {
    {Command::List, "list", "list [--json]", "the attached chips and virtual boards"},
    {Command::Check, "check",
     "check -s SERIAL [--mode sync|async] [--pattern NAME] (--seconds N | --bytes N) "
     "[--min-rate MB/s] [--max-errors N] [--json]",
     "open a board and check what it sends against a pattern"},
    {Command::Capture, "capture",
     "capture -s SERIAL [--mode sync|async] -o FILE (--seconds N | --bytes N) [--json]",
     "write the received bytes, raw, to a file (- for standard output)"},
    {Command::Send, "send",
     "send -s SERIAL [--mode sync|async] [--cr] [--lf] [--hex] TEXT "
     "[--expect TEXT [--timeout SECONDS]] [--json]",
     "send a line, and wait for a reply if asked"},
    {Command::Eeprom, "eeprom",
     "eeprom -s SERIAL [--set-fifo | --restore FILE] [--backup FILE] [--force] [--yes] [--json]",
     "show the chip's EEPROM, or set channel A to 245 FIFO"},
};

Parsed usageError(const QString &message, const QString &command = QString()) {
    const QString helpHint = command.isEmpty()
                                 ? QStringLiteral("%1 --help").arg(kProgram)
                                 : QStringLiteral("%1 %2 --help").arg(kProgram, command);
    return Parsed{std::nullopt,
                  QStringLiteral("%1: %2\nTry '%3'.").arg(kProgram, message, helpHint), false, 2};
}

Parsed printed(const QString &text) {
    return Parsed{std::nullopt, text, true, 0};
}

QString topHelp() {
    QString text = QStringLiteral("Usage: %1 COMMAND [OPTIONS]\n"
                                  "Checks the FIFO link of a KDR-740 board without a window.\n\n"
                                  "Commands:\n")
                       .arg(kProgram);
    for (const CommandInfo &info : kCommands)
        text += QStringLiteral("  %1  %2\n")
                    .arg(QString::fromLatin1(info.name).leftJustified(8),
                         QString::fromLatin1(info.summary));
    text += QStringLiteral("\nOptions:\n"
                           "  -h, --help     Shows this help.\n"
                           "  -V, --version  Shows the version.\n\n"
                           "'%1 COMMAND --help' shows a command's options.\n\n"
                           "Exit status: 0 pass, 1 fail, 2 usage error, 3 the board could not be\n"
                           "opened or failed, 128+N after signal N.")
                .arg(kProgram);
    return text;
}

// The parser's option list under our own usage line.
QString commandHelp(const CommandInfo &info, const QCommandLineParser &parser) {
    QString options = parser.helpText();
    const qsizetype at = options.indexOf(QStringLiteral("Options:"));
    options = at >= 0 ? options.mid(at) : QString();
    // The summary is a list entry in the overview; here it is a sentence.
    QString summary = QString::fromLatin1(info.summary);
    summary[0] = summary[0].toUpper();
    return QStringLiteral("Usage: %1 %2\n%3.\n\n%4")
        .arg(kProgram, QString::fromLatin1(info.synopsis), summary, options.trimmed());
}

// A run waits on a QTimer, which takes an int of milliseconds (about 24.8 days): a longer
// wait would overflow it and end at once or never.
constexpr double kLongestWaitSeconds = std::numeric_limits<int>::max() / 1000.0;

bool waitSeconds(const QString &text, double &value) {
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value) && value > 0 && value <= kLongestWaitSeconds;
}

bool wholeNumber(const QString &text, std::uint64_t &value) {
    bool ok = false;
    value = text.toULongLong(&ok, 10);
    return ok;
}

class OptionSet {
public:
    explicit OptionSet(QCommandLineParser &parser) : parser_(parser) {}
    QCommandLineOption add(const QStringList &names, const QString &description,
                           const QString &valueName = QString()) {
        QCommandLineOption option(names, description, valueName);
        parser_.addOption(option);
        return option;
    }

private:
    QCommandLineParser &parser_;
};

} // namespace

const char *commandName(Command command) {
    for (const CommandInfo &info : kCommands)
        if (info.command == command)
            return info.name;
    return "";
}

Parsed parseCommandLine(const QStringList &arguments) {
    QStringList args = arguments;
    if (args.isEmpty())
        args << kProgram;

    QCommandLineParser top;
    top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption topHelpOption({QStringLiteral("h"), QStringLiteral("help")},
                                           QStringLiteral("Shows this help."));
    const QCommandLineOption versionOption({QStringLiteral("V"), QStringLiteral("version")},
                                           QStringLiteral("Shows the version."));
    top.addOption(topHelpOption);
    top.addOption(versionOption);
    top.addPositionalArgument(QStringLiteral("command"), QString());
    if (!top.parse(args))
        return usageError(top.errorText());
    if (top.isSet(versionOption))
        return printed(
            QStringLiteral("%1 %2").arg(kProgram, QCoreApplication::applicationVersion()));
    if (top.isSet(topHelpOption))
        return printed(topHelp());
    const QStringList rest = top.positionalArguments();
    if (rest.isEmpty())
        return usageError(
            QStringLiteral("a command is missing (list, check, capture, send or eeprom)"));

    const QString name = rest.first();
    const CommandInfo *info = nullptr;
    for (const CommandInfo &candidate : kCommands)
        if (name == QLatin1String(candidate.name))
            info = &candidate;
    if (!info)
        return usageError(QStringLiteral("'%1' is not a command").arg(name));

    Invocation invocation;
    invocation.command = info->command;
    const Command command = info->command;
    const bool onBoard = command != Command::List;
    const bool limited = command == Command::Check || command == Command::Capture;

    QCommandLineParser parser;
    OptionSet set(parser);
    const auto help =
        set.add({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help."));
    const auto json = set.add({QStringLiteral("json")},
                              QStringLiteral("Prints one JSON object instead of lines."));
    QCommandLineOption serial(QStringLiteral("serial")), mode(QStringLiteral("mode")),
        seconds(QStringLiteral("seconds")), bytes(QStringLiteral("bytes")),
        pattern(QStringLiteral("pattern")), minRate(QStringLiteral("min-rate")),
        maxErrors(QStringLiteral("max-errors")), output(QStringLiteral("output")),
        cr(QStringLiteral("cr")), lf(QStringLiteral("lf")), hex(QStringLiteral("hex")),
        expect(QStringLiteral("expect")), timeout(QStringLiteral("timeout")),
        setFifo(QStringLiteral("set-fifo")), restore(QStringLiteral("restore")),
        backup(QStringLiteral("backup")), force(QStringLiteral("force")),
        yes(QStringLiteral("yes"));
    if (onBoard) {
        serial = set.add({QStringLiteral("s"), QStringLiteral("serial")},
                         QStringLiteral("The chip's serial number."), QStringLiteral("SERIAL"));
    }
    if (onBoard && command != Command::Eeprom) {
        mode = set.add({QStringLiteral("mode")},
                       QStringLiteral("245 FIFO mode: sync (default) or async."),
                       QStringLiteral("sync|async"));
    }
    if (command == Command::Check) {
        QStringList names;
        for (const check::Pattern p : check::kPatterns)
            names << QString::fromLatin1(check::patternName(p));
        pattern = set.add({QStringLiteral("pattern")},
                          QStringLiteral("What the board sends: %1 (default none: only the "
                                         "rate and stalls count).")
                              .arg(names.join(QStringLiteral(", "))),
                          QStringLiteral("NAME"));
    }
    if (limited) {
        seconds = set.add({QStringLiteral("seconds")}, QStringLiteral("Receives for N seconds."),
                          QStringLiteral("N"));
        bytes = set.add({QStringLiteral("bytes")}, QStringLiteral("Receives N bytes."),
                        QStringLiteral("N"));
    }
    if (command == Command::Check) {
        minRate = set.add({QStringLiteral("min-rate")},
                          QStringLiteral("Fails when average_rate is below this (MB/s)."),
                          QStringLiteral("MB/s"));
        maxErrors = set.add({QStringLiteral("max-errors")},
                            QStringLiteral("Fails when errors are above N (default 0)."),
                            QStringLiteral("N"));
    }
    if (command == Command::Capture) {
        output = set.add({QStringLiteral("o"), QStringLiteral("output")},
                         QStringLiteral("The file to write; - for standard output."),
                         QStringLiteral("FILE"));
    }
    if (command == Command::Send) {
        cr = set.add({QStringLiteral("cr")}, QStringLiteral("Adds a CR (0x0D)."));
        lf = set.add({QStringLiteral("lf")}, QStringLiteral("Adds an LF (0x0A)."));
        hex = set.add({QStringLiteral("hex")},
                      QStringLiteral("TEXT and the expected text are bytes in hex (\"48 69\")."));
        expect = set.add({QStringLiteral("expect")},
                         QStringLiteral("Waits for this text in what comes back."),
                         QStringLiteral("TEXT"));
        timeout = set.add({QStringLiteral("timeout")},
                          QStringLiteral("How long --expect waits (default 5 s)."),
                          QStringLiteral("SECONDS"));
        parser.addPositionalArgument(QStringLiteral("TEXT"),
                                     QStringLiteral("What to send, in Shift-JIS."));
    }
    if (command == Command::Eeprom) {
        setFifo = set.add({QStringLiteral("set-fifo")},
                          QStringLiteral("Sets channel A to 245 FIFO, and nothing else."));
        restore = set.add({QStringLiteral("restore")}, QStringLiteral("Writes a backup back."),
                          QStringLiteral("FILE"));
        backup = set.add({QStringLiteral("backup")},
                         QStringLiteral("Where the image from before a change is saved "
                                        "(a new file; needed to change anything)."),
                         QStringLiteral("FILE"));
        force = set.add({QStringLiteral("force")},
                        QStringLiteral("Also changes a blank or unknown EEPROM."));
        yes = set.add({QStringLiteral("yes")}, QStringLiteral("Does not ask before writing."));
    }

    QStringList commandArgs = rest.mid(1);
    commandArgs.prepend(args.first());
    if (!parser.parse(commandArgs))
        return usageError(parser.errorText(), name);
    if (parser.isSet(help))
        return printed(commandHelp(*info, parser));
    invocation.json = parser.isSet(json);

    const QStringList positional = parser.positionalArguments();
    if (command == Command::Send) {
        if (positional.size() != 1)
            return usageError(positional.isEmpty()
                                  ? QStringLiteral("the text to send is missing")
                                  : QStringLiteral("one text to send, please (quote it if it has "
                                                   "spaces)"),
                              name);
        invocation.text = positional.first();
    } else if (!positional.isEmpty()) {
        return usageError(QStringLiteral("unexpected '%1'").arg(positional.first()), name);
    }

    if (onBoard) {
        invocation.serial = parser.value(serial);
        if (!parser.isSet(serial) || invocation.serial.isEmpty())
            return usageError(QStringLiteral("the serial number is missing (-s SERIAL)"), name);
    }
    if (onBoard && command != Command::Eeprom && parser.isSet(mode)) {
        const QString value = parser.value(mode);
        if (value != QLatin1String("sync") && value != QLatin1String("async"))
            return usageError(QStringLiteral("--mode is sync or async, not '%1'").arg(value), name);
        invocation.syncFifo = value == QLatin1String("sync");
    }
    if (limited) {
        if (parser.isSet(seconds) == parser.isSet(bytes))
            return usageError(QStringLiteral("give either --seconds or --bytes"), name);
        if (parser.isSet(seconds)) {
            double value = 0;
            if (!waitSeconds(parser.value(seconds), value))
                return usageError(QStringLiteral("--seconds wants a number above 0 and at most "
                                                 "2147483, not '%1'")
                                      .arg(parser.value(seconds)),
                                  name);
            invocation.limit.seconds = value;
        } else {
            std::uint64_t value = 0;
            if (!wholeNumber(parser.value(bytes), value) || value == 0)
                return usageError(QStringLiteral("--bytes wants a whole number above 0, not '%1'")
                                      .arg(parser.value(bytes)),
                                  name);
            invocation.limit.bytes = value;
        }
    }
    if (command == Command::Check) {
        if (parser.isSet(pattern)) {
            const auto named = check::patternNamed(parser.value(pattern).toStdString());
            if (!named)
                return usageError(
                    QStringLiteral("'%1' is not a pattern").arg(parser.value(pattern)), name);
            invocation.pattern = *named;
        }
        if (parser.isSet(minRate)) {
            bool ok = false;
            const double value = parser.value(minRate).toDouble(&ok);
            if (!ok || !std::isfinite(value) || value < 0)
                return usageError(
                    QStringLiteral("--min-rate wants MB/s, not '%1'").arg(parser.value(minRate)),
                    name);
            invocation.minRate = value;
        }
        if (parser.isSet(maxErrors) && !wholeNumber(parser.value(maxErrors), invocation.maxErrors))
            return usageError(QStringLiteral("--max-errors wants a whole number, not '%1'")
                                  .arg(parser.value(maxErrors)),
                              name);
    }
    if (command == Command::Capture) {
        invocation.output = parser.value(output);
        if (invocation.output.isEmpty())
            return usageError(QStringLiteral("the file to write is missing (-o FILE)"), name);
    }
    if (command == Command::Send) {
        invocation.addCr = parser.isSet(cr);
        invocation.addLf = parser.isSet(lf);
        invocation.hex = parser.isSet(hex);
        if (parser.isSet(expect))
            invocation.expect = parser.value(expect);
        if (parser.isSet(timeout)) {
            if (!invocation.expect)
                return usageError(QStringLiteral("--timeout goes with --expect"), name);
            if (!waitSeconds(parser.value(timeout), invocation.timeoutSeconds))
                return usageError(QStringLiteral("--timeout wants seconds above 0 and at most "
                                                 "2147483, not '%1'")
                                      .arg(parser.value(timeout)),
                                  name);
        }
        if (invocation.expect && invocation.expect->isEmpty())
            return usageError(QStringLiteral("--expect wants a text"), name);
    }
    if (command == Command::Eeprom) {
        invocation.setFifo = parser.isSet(setFifo);
        invocation.restoreFrom = parser.value(restore);
        invocation.backup = parser.value(backup);
        invocation.force = parser.isSet(force);
        invocation.yes = parser.isSet(yes);
        const bool restoring = parser.isSet(restore);
        if (invocation.setFifo && restoring)
            return usageError(QStringLiteral("--set-fifo and --restore do not go together"), name);
        if (restoring && invocation.restoreFrom.isEmpty())
            return usageError(QStringLiteral("--restore wants a file"), name);
        if ((invocation.setFifo || restoring) && invocation.backup.isEmpty())
            return usageError(QStringLiteral("a change needs --backup FILE for the image from "
                                             "before it"),
                              name);
        if (!invocation.setFifo && !restoring &&
            (parser.isSet(backup) || invocation.force || invocation.yes))
            return usageError(QStringLiteral("--backup, --force and --yes go with --set-fifo or "
                                             "--restore"),
                              name);
    }
    return Parsed{invocation, QString(), false, 0};
}

} // namespace kdr740::cli
