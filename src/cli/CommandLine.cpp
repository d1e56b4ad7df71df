/*
 * Turns the program's arguments into an Invocation, or into a text to print and the status to exit
 * with. parseCommandLine() hands them to parseArguments(), which parses twice: once for the
 * options before the command word, then with a parser that knows just that command's options. The
 * values are then checked group by group, and the first fault ends the parse through usageError().
 * For such a fault parseCommandLine() reads the raw arguments again, since no Invocation came back
 * to say whether JSON was asked for. The kCommands table serves the lookup of a command, its help
 * and its name alike.
 */
#include "CommandLine.h"

#include "Backend.h"
#include "ExitStatus.h"
#include "ImageChange.h"
#include "PatternTransmitter.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>
#include <limits>
#include <string>

namespace kdr740::cli {

namespace {

// The name shown in help, version and error texts, whatever name the program was started under.
const QString kProgram = QStringLiteral("kdr740-fifo");

// One row for each command. The synopsis starts with the command's own name, because commandHelp()
// puts just the program's name before it. The summary has no capital and no full stop: topHelp()
// prints it as a list entry, and commandHelp() adds both.
struct CommandInfo {
    Command command;
    const char *name;
    const char *synopsis;
    const char *summary;
};

// The rows appear in topHelp() in this order. A synopsis with a second usage line, as send has,
// must spell out the program's name and the indent itself, since commandHelp() writes "Usage:" and
// the name only once, before the first line.
const CommandInfo kCommands[] = {
    {Command::List, "list", "list [--json]", "the attached chips and virtual boards"},
    {Command::Check, "check",
     "check -s SERIAL [--mode sync|async] [--pattern NAME] (--seconds N | --bytes N) "
     "[--stall-limit SECONDS] [--min-rate MB/s] [--max-errors N] [--max-resyncs N] "
     "[--max-lead BYTES] [--events FILE] [--report-every SECONDS] [--json]",
     "open a board and check what it sends against a pattern"},
    {Command::Capture, "capture",
     "capture -s SERIAL [--mode sync|async] -o FILE (--seconds N | --bytes N) "
     "[--stall-limit SECONDS] [--min-rate MB/s] [--events FILE] [--report-every SECONDS] "
     "[--json]",
     "write the received bytes, raw, to a file (- for standard output)"},
    {Command::Send, "send",
     "send -s SERIAL [--mode sync|async] [--cr] [--lf] [--hex] TEXT "
     "[--expect TEXT [--timeout SECONDS]] [--json]\n"
     "       kdr740-fifo send -s SERIAL [--mode sync|async] --pattern NAME [--lsb-first] "
     "[--inverted] [--big-endian] (--seconds N | --bytes N) [--rate MB/s] "
     "[--stall-limit SECONDS] [--min-rate MB/s] [--report-every SECONDS] [--json]",
     "send a line and wait for a reply if asked, or stream a pattern to the board"},
    {Command::Loopback, "loopback",
     "loopback -s SERIAL [--mode sync|async] --pattern NAME [--lsb-first] [--inverted] "
     "[--big-endian] (--seconds N | --bytes N) [--rate MB/s] [--stall-limit SECONDS] "
     "[--min-rate MB/s] [--max-errors N] [--max-resyncs N] [--events FILE] "
     "[--report-every SECONDS] [--json]",
     "stream a pattern to a board that echoes it, and check what comes back"},
    {Command::Eeprom, "eeprom",
     "eeprom -s SERIAL [--set-fifo | --restore FILE] [--backup FILE] [--force] [--yes] [--json]",
     "show the chip's EEPROM, or set channel A to 245 FIFO"},
    {Command::Doctor, "doctor",
     "doctor [-s SERIAL | --location BUS-PORT[.PORT...]] [--mode sync|async] [--json]",
     "check a chip step by step, saying what to do about each fault"},
};

// Builds the result for a wrong command line: no invocation, a text for standard error and a
// failing status. With a command the hint names that command's help, as in "Try 'kdr740-fifo check
// --help'."; without one it names the general help. The message is escaped first, so an argument
// with a line break in it cannot split the text.
Parsed usageError(const QString &unescaped, const QString &command = QString()) {
    const QString message = escapedControls(unescaped);
    const QString helpHint = command.isEmpty()
                                 ? QStringLiteral("%1 --help").arg(kProgram)
                                 : QStringLiteral("%1 %2 --help").arg(kProgram, command);
    // All three texts go in with one arg() call, which replaces the markers in a single pass; a
    // "%3" typed by the user and quoted in the message therefore stays as typed.
    Parsed parsed{std::nullopt,
                  QStringLiteral("%1: %2\nTry '%3'.").arg(kProgram, message, helpHint), false, 2};
    // The bare message is kept as well, without the program's name and the hint, next to the full
    // text.
    parsed.error = message;
    return parsed;
}

// The result for help and version: no invocation, but a text for standard output and status 0, so
// parseCommandLine() passes it on unchanged.
Parsed printed(const QString &text) {
    return Parsed{std::nullopt, text, true, 0};
}

QString topHelp() {
    QString text = QStringLiteral("Usage: %1 COMMAND [OPTIONS]\n"
                                  "Checks the FIFO link of a KDR-740 board without a window.\n\n"
                                  "Commands:\n")
                       .arg(kProgram);
    // Names are padded to 8 letters, the length of "loopback", the longest one, so the summaries
    // line up. A longer name needs a wider pad.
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
    // helpText() starts with the parser's own usage line, which knows nothing of commands. All
    // before the "Options:" heading is cut off, and what follows is kept, including the TEXT
    // argument of send. If the heading is not found, the help shows the usage line and summary
    // alone.
    QString options = parser.helpText();
    const qsizetype at = options.indexOf(QStringLiteral("Options:"));
    options = at >= 0 ? options.mid(at) : QString();
    // The summary is a list entry in the overview; here it is a sentence.
    QString summary = QString::fromLatin1(info.summary);
    // Needs a summary that is not empty, which each row of kCommands has.
    summary[0] = summary[0].toUpper();
    return QStringLiteral("Usage: %1 %2\n%3.\n\n%4")
        .arg(kProgram, QString::fromLatin1(info.synopsis), summary, options.trimmed());
}

// Seconds above 0 that a timer can count.
bool timedSeconds(const QString &text, double &value) {
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value) && value > 0 && value <= kLongestSeconds;
}

// What JSON carries exactly as a whole number, and no more.
bool wholeNumber(const QString &text, std::uint64_t &value) {
    // Only decimal digits count, so "0x10" is refused. 9223372036854775807 is the largest number
    // taken; one more still parses as unsigned but fails the comparison. As in timedSeconds(), the
    // value is written on failure too.
    bool ok = false;
    value = text.toULongLong(&ok, 10);
    return ok && value <= std::uint64_t(std::numeric_limits<qint64>::max());
}

// A pattern's name, or the usage error that says what the names are.
std::optional<check::Pattern> patternArgument(const QString &text, QString &error) {
    // The error is written only when the name is unknown, and lists the names from kPatterns, so a
    // new pattern shows up in it without a change here.
    const auto named = check::patternNamed(text.toStdString());
    if (!named) {
        QStringList names;
        for (const check::Pattern p : check::kPatterns)
            names << QString::fromLatin1(check::patternName(p));
        error = QStringLiteral("'%1' is not a pattern (%2)").arg(text, names.join(u", "));
    }
    return named;
}

// Printed with 'f' and no decimals, because the default format would turn a number in the millions
// into exponent form.
QString secondsRange() {
    return QStringLiteral("above 0 and at most %1 (about 24 days)").arg(kLongestSeconds, 0, 'f', 0);
}

// Adds an option to the parser and hands back a copy, which parseArguments() later uses to ask
// whether it was set and to what. The parser finds an option by its name, so a copy serves as well
// as the original. The set keeps only a reference, so the parser must outlive it.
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

// Makes control characters visible, so that a text stays on one line and cannot steer a terminal:
// a line break becomes the two characters \n, and an escape (0x1B) becomes \x1b. A backslash is
// left as it is, so the result is for reading and cannot be turned back for certain.
QString escapedControls(const QString &text) {
    QString escaped;
    for (const QChar c : text) {
        if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else if (c.category() == QChar::Other_Control)
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
        else
            escaped += c;
    }
    return escaped;
}

// A limit of 0 means that a stall never ends the run, and comes out as no value rather than as a
// wait of 0 ms.
std::optional<std::chrono::milliseconds> stallLimit(const Invocation &invocation) {
    if (invocation.stallLimitSeconds <= 0)
        return std::nullopt;
    return wholeMilliseconds(invocation.stallLimitSeconds);
}

const char *commandName(Command command) {
    for (const CommandInfo &info : kCommands)
        if (info.command == command)
            return info.name;
    // Reached only for a command without a row in kCommands.
    return "";
}

namespace {

// Works in a fixed order: the program's own options, the command word, that command's options,
// then the checks of their values. Each fault returns at once, so a command line with several
// faults reports the first one found. Nothing is opened or written here; file names are checked
// only for being there.
Parsed parseArguments(const QStringList &arguments) {
    QStringList args = arguments;
    // Both parsers take the first entry for the program's name and skip it, and args.first() is
    // read again further down, so the list must not be empty.
    if (args.isEmpty())
        args << kProgram;

    QCommandLineParser top;
    // Parsing of options stops at the first word that is not one, the command. In "kdr740-fifo
    // check --json" the --json is thus left for the second parser; without this mode the first one
    // would refuse it as unknown.
    top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption topHelpOption({QStringLiteral("h"), QStringLiteral("help")},
                                           QStringLiteral("Shows this help."));
    const QCommandLineOption versionOption({QStringLiteral("V"), QStringLiteral("version")},
                                           QStringLiteral("Shows the version."));
    top.addOption(topHelpOption);
    top.addOption(versionOption);
    top.addPositionalArgument(QStringLiteral("command"), QString());
    // parse() only reports a fault, where process() would print it and end the program, leaving no
    // chance to answer in JSON.
    if (!top.parse(args))
        return usageError(top.errorText());
    // Version and help are answered before the command is looked for, so they work without one.
    // With both given, the version wins.
    if (top.isSet(versionOption))
        return printed(
            QStringLiteral("%1 %2").arg(kProgram, QCoreApplication::applicationVersion()));
    if (top.isSet(topHelpOption))
        return printed(topHelp());
    // The command word and everything after it, options included, in the order typed.
    const QStringList rest = top.positionalArguments();
    if (rest.isEmpty())
        return usageError(
            QStringLiteral("a command is missing (list, check, capture, send, loopback, eeprom or "
                           "doctor)"));

    const QString name = rest.first();
    const CommandInfo *info = nullptr;
    // A name must match in full and in case: neither "Check" nor "che" finds a command.
    for (const CommandInfo &candidate : kCommands)
        if (name == QLatin1String(candidate.name))
            info = &candidate;
    if (!info)
        return usageError(QStringLiteral("'%1' is not a command").arg(name));

    // Starts with the defaults. The numeric settings below are written only when their option was
    // given, so the defaults stand for the rest.
    Invocation invocation;
    invocation.command = info->command;
    const Command command = info->command;
    // These flags decide both which options are added and which are read further down, so the two
    // stay in step. For example, loopback is onBoard, streams, limited and judged, while capture
    // is onBoard and limited only.
    const bool onBoard = command != Command::List;
    const bool streams = command == Command::Send || command == Command::Loopback;
    const bool limited = command == Command::Check || command == Command::Capture || streams;
    const bool judged = command == Command::Check || command == Command::Loopback;
    // Every stream command is measured alike; send only with --pattern.
    const bool measured = limited;

    QCommandLineParser parser;
    OptionSet set(parser);
    const auto help =
        set.add({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help."));
    const auto json = set.add({QStringLiteral("json")},
                              QStringLiteral("Prints one JSON object, on one line, instead of "
                                             "lines."));
    const auto pretty =
        set.add({QStringLiteral("pretty")},
                QStringLiteral("Prints the JSON object indented (implies --json)."));
    // Placeholders, since an option cannot be made without a name. Each is replaced by the full
    // option in the branch of a command that takes it. Asking the parser about an option that was
    // never added makes Qt print a warning, so each isSet() or value() below must stay under the
    // same condition as its set.add().
    QCommandLineOption serial(QStringLiteral("serial")), mode(QStringLiteral("mode")),
        seconds(QStringLiteral("seconds")), bytes(QStringLiteral("bytes")),
        pattern(QStringLiteral("pattern")), minRate(QStringLiteral("min-rate")),
        maxErrors(QStringLiteral("max-errors")), maxResyncs(QStringLiteral("max-resyncs")),
        maxLead(QStringLiteral("max-lead")), stall(QStringLiteral("stall-limit")),
        output(QStringLiteral("output")), cr(QStringLiteral("cr")), lf(QStringLiteral("lf")),
        hex(QStringLiteral("hex")), expect(QStringLiteral("expect")),
        timeout(QStringLiteral("timeout")), setFifo(QStringLiteral("set-fifo")),
        restore(QStringLiteral("restore")), backup(QStringLiteral("backup")),
        force(QStringLiteral("force")), yes(QStringLiteral("yes")),
        location(QStringLiteral("location")), newSerial(QStringLiteral("new-serial")),
        events(QStringLiteral("events")), reportEvery(QStringLiteral("report-every")),
        lsbFirst(QStringLiteral("lsb-first")), inverted(QStringLiteral("inverted")),
        bigEndian(QStringLiteral("big-endian")), rate(QStringLiteral("rate"));
    if (onBoard) {
        serial = set.add({QStringLiteral("s"), QStringLiteral("serial")},
                         QStringLiteral("The chip's serial number."), QStringLiteral("SERIAL"));
        location = set.add({QStringLiteral("location")},
                           QStringLiteral("Where the chip sits instead, as lsusb -t and the "
                                          "kernel log show it (for a chip without a serial)."),
                           QStringLiteral("BUS-PORT[.PORT...]"));
    }
    // The eeprom command has no FIFO mode to choose, so --mode is an unknown option there. The
    // check of its value further down repeats this condition.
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
    // check is not among the streaming commands, so this branch and the one before it never both
    // run, and --pattern is added once, with the description that fits.
    if (streams) {
        QStringList names;
        for (const check::Pattern p : check::kPatterns)
            names << QString::fromLatin1(check::patternName(p));
        pattern = set.add({QStringLiteral("pattern")},
                          QStringLiteral("Streams this pattern to the board: %1 (none: zeros).")
                              .arg(names.join(QStringLiteral(", "))),
                          QStringLiteral("NAME"));
        lsbFirst = set.add({QStringLiteral("lsb-first")},
                           QStringLiteral("PRBS: the first bit of each byte is its lowest."));
        inverted =
            set.add({QStringLiteral("inverted")}, QStringLiteral("PRBS: every bit inverted."));
        bigEndian = set.add({QStringLiteral("big-endian")},
                            QStringLiteral("counter16, counter32: each word's highest byte "
                                           "first."));
        rate = set.add({QStringLiteral("rate")},
                       QStringLiteral("Sends at most this fast (MB/s; default: as fast as the "
                                      "board takes it)."),
                       QStringLiteral("MB/s"));
    }
    if (limited) {
        const bool sends = command == Command::Send;
        seconds = set.add({QStringLiteral("seconds")},
                          sends ? QStringLiteral("With --pattern: sends for N seconds.")
                                : QStringLiteral("Runs for N seconds."),
                          QStringLiteral("N"));
        bytes = set.add({QStringLiteral("bytes")},
                        sends ? QStringLiteral("With --pattern: sends N bytes.")
                        : command == Command::Loopback
                            ? QStringLiteral("Sends N bytes and receives them back.")
                            : QStringLiteral("Receives N bytes."),
                        QStringLiteral("N"));
        // Read from a fresh Invocation, so the help follows the default if that changes.
        const double defaultStall = Invocation().stallLimitSeconds;
        stall = set.add({QStringLiteral("stall-limit")},
                        (command == Command::Send
                             ? QStringLiteral("With --pattern: ends the run as failed when the "
                                              "board takes no data for this long (default %1 s; "
                                              "0: never).")
                             : QStringLiteral("Ends the run as failed when no data comes, or the "
                                              "board takes none, for this long (default %1 s; 0: "
                                              "never)."))
                            .arg(defaultStall),
                        QStringLiteral("SECONDS"));
    }
    if (measured) {
        minRate = set.add({QStringLiteral("min-rate")},
                          command == Command::Send
                              ? QStringLiteral("With --pattern: fails when the average rate "
                                               "sent is below this (MB/s).")
                              : QStringLiteral("Fails when average_rate is below this (MB/s)."),
                          QStringLiteral("MB/s"));
        reportEvery = set.add({QStringLiteral("report-every")},
                              QStringLiteral("Prints a JSON line of the figures this often, the "
                                             "final summary last, as JSON."),
                              QStringLiteral("SECONDS"));
    }
    if (command == Command::Check || command == Command::Capture || command == Command::Loopback) {
        events = set.add({QStringLiteral("events")},
                         command == Command::Capture
                             ? QStringLiteral("Writes each stall of the board and hold of the "
                                              "tool to FILE as a JSON line as it happens (- for "
                                              "standard output).")
                             : QStringLiteral("Writes each fault, stall and hold to FILE as a "
                                              "JSON line as it happens (- for standard output)."),
                         QStringLiteral("FILE"));
    }
    // The defaults in both help texts come from kDefaultLimits and not from numbers repeated here.
    if (judged) {
        maxErrors = set.add({QStringLiteral("max-errors")},
                            QStringLiteral("Fails when errors are above N (default %1).")
                                .arg(check::kDefaultLimits.max_errors),
                            QStringLiteral("N"));
        maxResyncs = set.add({QStringLiteral("max-resyncs")},
                             QStringLiteral("Fails when the pattern was found again after losing "
                                            "it more than N times (default %1).")
                                 .arg(check::kDefaultLimits.max_resyncs),
                             QStringLiteral("N"));
        if (command == Command::Check)
            maxLead = set.add({QStringLiteral("max-lead")},
                              QStringLiteral("Fails when more than BYTES at the start do not "
                                             "follow the pattern, as a banner before it (default: "
                                             "less than one word of it, a stream cut in the "
                                             "middle of a word)."),
                              QStringLiteral("BYTES"));
    }
    if (command == Command::Capture) {
        // The long name comes last; the messages that use names().constLast() count on that order
        // to show it after "--".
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
        // This only describes TEXT in the help. The parser does not enforce how many there are, so
        // the count is checked by hand below.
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
        newSerial = set.add({QStringLiteral("new-serial")},
                            QStringLiteral("With --set-fifo --force on a blank chip: a fresh image "
                                           "with this serial (1 to 8 of A-Z, 0-9)."),
                            QStringLiteral("SERIAL"));
    }

    // Swaps the command word for the program's name, as the second parser skips its first entry
    // too: "check -s A1 --json" becomes "kdr740-fifo -s A1 --json". Without a name in front, -s
    // would be skipped.
    QStringList commandArgs = rest.mid(1);
    commandArgs.prepend(args.first());
    if (!parser.parse(commandArgs))
        return usageError(parser.errorText(), name);
    // Help comes before the checks of the values, so "check --help" works without a serial number.
    // An option the command does not know has already been refused by then.
    if (parser.isSet(help))
        return printed(commandHelp(*info, parser));
    // --pretty counts as --json too, so later code need not look at both to know that JSON is
    // wanted.
    invocation.pretty = parser.isSet(pretty);
    invocation.json = parser.isSet(json) || invocation.pretty;

    const QStringList positional = parser.positionalArguments();
    // True for loopback even when --pattern is missing, which is refused further down; for send it
    // is what separates streaming a pattern from sending a line of text.
    invocation.sendsPattern = streams && (command == Command::Loopback || parser.isSet(pattern));
    // send has two forms that share one parser, so the parser accepts the options of both. Those
    // that fit only the other form are refused here, as they would otherwise have no effect
    // without a word about it.
    if (command == Command::Send && !invocation.sendsPattern) {
        for (const QCommandLineOption *option : {&seconds, &bytes, &stall, &lsbFirst, &inverted,
                                                 &bigEndian, &rate, &minRate, &reportEvery})
            if (parser.isSet(*option))
                return usageError(
                    QStringLiteral("--%1 goes with --pattern").arg(option->names().constLast()),
                    name);
    }
    if (command == Command::Send && invocation.sendsPattern) {
        // The reverse case: with a pattern there is no line to end, no text to read as hex and no
        // reply to wait for.
        for (const QCommandLineOption *option : {&cr, &lf, &hex, &expect, &timeout})
            if (parser.isSet(*option))
                return usageError(QStringLiteral("--%1 does not go with --pattern")
                                      .arg(option->names().constLast()),
                                  name);
        if (!positional.isEmpty())
            return usageError(
                QStringLiteral("--pattern sends the pattern; '%1' is one text too many")
                    .arg(positional.first()),
                name);
    } else if (command == Command::Send) {
        // Exactly one text is taken. Unquoted words arrive as several, so "send -s A1 hello board"
        // is refused with the hint to quote them, rather than joined with a guess at the spaces.
        if (positional.size() != 1)
            return usageError(positional.isEmpty()
                                  ? QStringLiteral("the text to send is missing")
                                  : QStringLiteral("one text to send, please (quote it if it has "
                                                   "spaces)"),
                              name);
        invocation.text = positional.first();
    } else if (!positional.isEmpty()) {
        // No other command takes a loose word, so one here is most likely a mistyped option or
        // value.
        return usageError(QStringLiteral("unexpected '%1'").arg(positional.first()), name);
    }

    if (onBoard) {
        // With --location the serial stays empty here; ChipAtLocation::select() fills it in once
        // the chip is found.
        invocation.serial = parser.value(serial);
        invocation.location = parser.value(location);
        // Whether an option was given is asked apart from its value, so that -s with an empty text
        // gets its own message and is not taken for a missing -s.
        const bool bySerial = parser.isSet(serial), byLocation = parser.isSet(location);
        if (bySerial && byLocation)
            return usageError(QStringLiteral("-s and --location do not go together"), name);
        if (byLocation && !device::validLocation(invocation.location.toStdString()))
            return usageError(
                QStringLiteral("--location is BUS-PORT[.PORT...] (as 1-1.4), not '%1'")
                    .arg(invocation.location),
                name);
        if (bySerial && invocation.serial.isEmpty())
            return usageError(QStringLiteral("the serial number is missing (-s SERIAL)"), name);
        // Only doctor may go on with neither a serial nor a location.
        if (!bySerial && !byLocation && command != Command::Doctor)
            return usageError(
                QStringLiteral("the serial number is missing (-s SERIAL, or --location "
                               "BUS-PORT[.PORT...] for a chip without one)"),
                name);
    }
    if (onBoard && command != Command::Eeprom && parser.isSet(mode)) {
        const QString value = parser.value(mode);
        if (value != QLatin1String("sync") && value != QLatin1String("async"))
            return usageError(QStringLiteral("--mode is sync or async, not '%1'").arg(value), name);
        // Only the two names get this far, so anything but "sync" is "async". Without --mode the
        // default stands.
        invocation.syncFifo = value == QLatin1String("sync");
    }
    // Must come before the pattern is read: that step is skipped when the option is missing, and
    // loopback would then run with the default pattern.
    if (command == Command::Loopback && !parser.isSet(pattern))
        return usageError(QStringLiteral("the pattern to send is missing (--pattern NAME)"), name);
    if (limited && (command != Command::Send || invocation.sendsPattern)) {
        // Equal means both or neither; one message answers the two cases. Past this check exactly
        // one limit is set.
        if (parser.isSet(seconds) == parser.isSet(bytes))
            return usageError(QStringLiteral("give either --seconds or --bytes"), name);
        if (parser.isSet(seconds)) {
            double value = 0;
            if (!timedSeconds(parser.value(seconds), value))
                return usageError(QStringLiteral("--seconds wants a number %1, not '%2'")
                                      .arg(secondsRange(), parser.value(seconds)),
                                  name);
            invocation.limit.seconds = value;
        } else {
            std::uint64_t value = 0;
            // Zero parses as a whole number, so it is refused separately.
            if (!wholeNumber(parser.value(bytes), value) || value == 0)
                return usageError(QStringLiteral("--bytes wants a whole number above 0, not '%1'")
                                      .arg(parser.value(bytes)),
                                  name);
            invocation.limit.bytes = value;
        }
        if (parser.isSet(stall)) {
            bool ok = false;
            const double value = parser.value(stall).toDouble(&ok);
            // Zero is allowed and turns the limit off, which is why timedSeconds() does not fit
            // here. "nan" compares false with both bounds, so isfinite() is what refuses it.
            if (!ok || !std::isfinite(value) || value < 0 || value > kLongestSeconds)
                return usageError(QStringLiteral("--stall-limit wants seconds, 0 or %1, not '%2'")
                                      .arg(secondsRange(), parser.value(stall)),
                                  name);
            invocation.stallLimitSeconds = value;
        }
    }
    // check may leave the pattern out and keeps the default; for the commands that send one it is
    // known to be set by now.
    if ((command == Command::Check || invocation.sendsPattern) && parser.isSet(pattern)) {
        QString error;
        const auto named = patternArgument(parser.value(pattern), error);
        if (!named)
            return usageError(error, name);
        invocation.pattern = *named;
        // send accepts the same name, as its help says, because it has nothing to compare.
        if (command == Command::Loopback && invocation.pattern == check::Pattern::None)
            return usageError(QStringLiteral("loopback needs a pattern to check what comes back "
                                             "(--pattern none has nothing to check)"),
                              name);
    }
    if (invocation.sendsPattern) {
        // The highest bit goes first unless --lsb-first is given, so this flag is the reverse of
        // its option, unlike the two after it.
        invocation.variant.msbFirst = !parser.isSet(lsbFirst);
        invocation.variant.inverted = parser.isSet(inverted);
        invocation.variant.bigEndian = parser.isSet(bigEndian);
        // Bit order and inversion are offered for PRBS patterns only; with another pattern the
        // option is an error and not silently dropped.
        if ((parser.isSet(lsbFirst) || parser.isSet(inverted)) &&
            !check::isPrbs(invocation.pattern))
            return usageError(QStringLiteral("--lsb-first and --inverted go with a PRBS pattern"),
                              name);
        // Byte order needs a word of at least two bytes, so a pattern with a smaller counter, or
        // with none, is refused.
        if (parser.isSet(bigEndian) && check::counterBytes(invocation.pattern) < 2)
            return usageError(QStringLiteral("--big-endian goes with counter16 or counter32"),
                              name);
        if (parser.isSet(rate)) {
            bool ok = false;
            const double value = parser.value(rate).toDouble(&ok);
            // The lower bound belongs to PatternTransmitter, so a rate of 0 is refused and does
            // not mean "no limit"; leaving --rate out does. In the message the typed text goes in
            // with the last arg(), so a percent sign in it is not taken for a marker.
            if (!ok || !std::isfinite(value) || value < PatternTransmitter::kSlowestRate ||
                value > 1e6)
                return usageError(QStringLiteral("--rate wants MB/s from %1 (a byte a second) "
                                                 "to 1000000, not '%2'")
                                      .arg(PatternTransmitter::kSlowestRate)
                                      .arg(parser.value(rate)),
                                  name);
            invocation.rate = value;
        }
    }
    if (measured) {
        if (parser.isSet(minRate)) {
            bool ok = false;
            const double value = parser.value(minRate).toDouble(&ok);
            // There is no upper bound, so isfinite() is needed to refuse "inf", a rate that no run
            // could reach. Zero is allowed.
            if (!ok || !std::isfinite(value) || value < 0)
                return usageError(
                    QStringLiteral("--min-rate wants MB/s, not '%1'").arg(parser.value(minRate)),
                    name);
            invocation.minRate = value;
        }
        if (parser.isSet(reportEvery)) {
            bool ok = false;
            const double value = parser.value(reportEvery).toDouble(&ok);
            // At least 0.1 s, so at most ten lines a second are asked for.
            if (!ok || !std::isfinite(value) || value < 0.1 || value > kLongestSeconds)
                return usageError(QStringLiteral("--report-every wants seconds from 0.1 to %1, "
                                                 "not '%2'")
                                      .arg(kLongestSeconds, 0, 'f', 0)
                                      .arg(parser.value(reportEvery)),
                                  name);
            invocation.reportEverySeconds = value;
            // The lines in between are JSON, so the summary must be as well; otherwise the output
            // would mix two formats.
            invocation.json = true;
        }
    }
    if (judged) {
        // The isSet() comes first, so a limit that was not given is not parsed and keeps its
        // default. The number is written straight into the invocation, even when it is out of
        // range, which does no harm because the invocation is dropped with the error.
        if (parser.isSet(maxErrors) && !wholeNumber(parser.value(maxErrors), invocation.maxErrors))
            return usageError(QStringLiteral("--max-errors wants a whole number up to %1, not '%2'")
                                  .arg(std::numeric_limits<qint64>::max())
                                  .arg(parser.value(maxErrors)),
                              name);
        if (parser.isSet(maxResyncs) &&
            !wholeNumber(parser.value(maxResyncs), invocation.maxResyncs))
            return usageError(
                QStringLiteral("--max-resyncs wants a whole number up to %1, not '%2'")
                    .arg(std::numeric_limits<qint64>::max())
                    .arg(parser.value(maxResyncs)),
                name);
        // Zero is a valid answer: then not a single byte may come before the pattern. Without the
        // option, maxLead keeps its default.
        if (command == Command::Check && parser.isSet(maxLead)) {
            std::uint64_t value = 0;
            if (!wholeNumber(parser.value(maxLead), value))
                return usageError(
                    QStringLiteral("--max-lead wants a whole number of bytes up to %1, not '%2'")
                        .arg(std::numeric_limits<qint64>::max())
                        .arg(parser.value(maxLead)),
                    name);
            invocation.maxLead = value;
        }
    }
    if ((command == Command::Check || command == Command::Capture ||
         command == Command::Loopback) &&
        parser.isSet(events)) {
        // The command condition guards the isSet(), as --events is added for these three alone. An
        // empty name is refused here, before a board is opened.
        invocation.eventsFile = parser.value(events);
        if (invocation.eventsFile.isEmpty())
            return usageError(QStringLiteral("--events wants a file"), name);
    }
    if (command == Command::Capture) {
        // value() is empty both for a missing -o and for one with an empty name, so one check
        // covers the two.
        invocation.output = parser.value(output);
        if (invocation.output.isEmpty())
            return usageError(QStringLiteral("the file to write is missing (-o FILE)"), name);
    }
    if (command == Command::Send) {
        invocation.addCr = parser.isSet(cr);
        invocation.addLf = parser.isSet(lf);
        invocation.hex = parser.isSet(hex);
        // Set only when given, so that "no reply wanted" differs from an empty text. The checks of
        // --timeout below rely on this having run first.
        if (parser.isSet(expect))
            invocation.expect = parser.value(expect);
        if (parser.isSet(timeout)) {
            if (!invocation.expect)
                return usageError(QStringLiteral("--timeout goes with --expect"), name);
            // Writes straight into timeoutSeconds; on failure the invocation is dropped with the
            // error.
            if (!timedSeconds(parser.value(timeout), invocation.timeoutSeconds))
                return usageError(QStringLiteral("--timeout wants seconds %1, not '%2'")
                                      .arg(secondsRange(), parser.value(timeout)),
                                  name);
        }
        // Past this check an expected text that is set has at least one character.
        if (invocation.expect && invocation.expect->isEmpty())
            return usageError(QStringLiteral("--expect wants a text"), name);
    }
    if (command == Command::Eeprom) {
        invocation.setFifo = parser.isSet(setFifo);
        invocation.restoreFrom = parser.value(restore);
        invocation.backup = parser.value(backup);
        invocation.force = parser.isSet(force);
        invocation.yes = parser.isSet(yes);
        // Taken from the option and not from the file name, so that --restore with an empty name
        // is an error and not a plain show.
        const bool restoring = parser.isSet(restore);
        if (invocation.setFifo && restoring)
            return usageError(QStringLiteral("--set-fifo and --restore do not go together"), name);
        if (restoring && invocation.restoreFrom.isEmpty())
            return usageError(QStringLiteral("--restore wants a file"), name);
        // A change without a place for the old image is refused here, before the chip is touched.
        if ((invocation.setFifo || restoring) && invocation.backup.isEmpty())
            return usageError(QStringLiteral("a change needs --backup FILE for the image from "
                                             "before it"),
                              name);
        if (parser.isSet(newSerial)) {
            invocation.newSerial = parser.value(newSerial);
            if (!invocation.setFifo)
                return usageError(QStringLiteral("--new-serial goes with --set-fifo"), name);
            // Checked only once --set-fifo is known to be there, so a stray --new-serial hears
            // first that it does not belong, and not that its value is wrong.
            if (!eeprom::validNewSerial(invocation.newSerial.toStdString()))
                return usageError(
                    QStringLiteral("--new-serial wants 1 to 8 of A-Z and 0-9, not '%1'")
                        .arg(invocation.newSerial),
                    name);
        }
        // With neither --set-fifo nor --restore the command only shows the EEPROM, and these
        // options would do nothing. --backup is asked about by presence, so an empty name is
        // caught as well.
        if (!invocation.setFifo && !restoring &&
            (parser.isSet(backup) || invocation.force || invocation.yes))
            return usageError(QStringLiteral("--backup, --force and --yes go with --set-fifo or "
                                             "--restore"),
                              name);
    }
    // The one result with an invocation; there is no text to print.
    return Parsed{invocation, QString(), false, 0};
}

} // namespace

// Runs the parse and, for a usage error alone, adds what is needed to report it in the form that
// was asked for. Example: "kdr740-fifo check --json --mode fast" fails on the mode, and comes back
// with json true, pretty false and command "check".
Parsed parseCommandLine(const QStringList &arguments) {
    Parsed parsed = parseArguments(arguments);
    if (parsed.exitStatus != kExitUsage || parsed.toStdout)
        return parsed;
    // A script that asked for JSON gets its usage error as JSON too; what follows "--" is text.
    bool named = false;
    // Starts after the program's name; for an empty list the loop does not run at all.
    for (qsizetype i = 1; i < arguments.size() && arguments[i] != QLatin1String("--"); ++i) {
        const QString &argument = arguments[i];
        // The raw words are searched because a fault can end the parse before the options are
        // read, and an unknown option does so even when --json stands right beside it. As in
        // parseArguments(), --pretty implies JSON.
        parsed.json = parsed.json || argument == QLatin1String("--json") ||
                      argument == QLatin1String("--pretty");
        parsed.pretty = parsed.pretty || argument == QLatin1String("--pretty");
        // The command is the first word; a word that names none leaves it empty.
        if (!named && !argument.startsWith(u'-')) {
            named = true;
            for (const CommandInfo &info : kCommands)
                if (argument == QLatin1String(info.name))
                    parsed.command = argument;
        }
    }
    return parsed;
}

} // namespace kdr740::cli
