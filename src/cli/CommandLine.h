// What the command line asks for, read with Qt's option parser.
#pragma once

#include "Judge.h"
#include "Pattern.h"
#include "RunEnvelope.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>

namespace kdr740::cli {

enum class Command { List, Check, Capture, Send, Loopback, Eeprom, Doctor };

// The longest time a run can be timed for: a timer counts milliseconds in an int.
inline constexpr double kLongestSeconds = 2147483;

// Seconds as given on the command line (at most kLongestSeconds), to the millisecond.
inline std::chrono::milliseconds wholeMilliseconds(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// When a run ends: after so many seconds of reception, or so many bytes.
struct RunLimit {
    std::optional<double> seconds;
    std::optional<std::uint64_t> bytes;

    // How long to receive; none when the bytes end the run.
    std::optional<std::chrono::milliseconds> time() const {
        if (!seconds)
            return std::nullopt;
        return wholeMilliseconds(*seconds);
    }
};

using report::StartTime;

struct Invocation {
    Command command = Command::List;
    bool json = false;
    bool pretty = false; // the JSON indented
    StartTime started;

    // Every command but list: the chip by serial, or where it sits (exactly one; doctor may
    // have neither when one chip is attached).
    QString serial;
    QString location; // BUS-PORT[.PORT...]
    bool syncFifo = true;

    // check, capture, send --pattern and loopback.
    RunLimit limit;
    // 0: no stall limit.
    double stallLimitSeconds =
        std::chrono::duration<double>(*check::kDefaultLimits.stall_limit).count();

    // check, and what send --pattern and loopback send.
    check::Pattern pattern = check::Pattern::None;
    std::optional<double> minRate = check::kDefaultLimits.min_rate; // MB/s
    std::uint64_t maxErrors = check::kDefaultLimits.max_errors;
    std::uint64_t maxResyncs = check::kDefaultLimits.max_resyncs;
    std::optional<std::uint64_t> maxLead; // check; none: less than one word of the pattern
    QString eventsFile;                   // each event as a JSON line; "-": standard output
    double reportEverySeconds = 0;        // a JSON line of the figures this often; 0: none

    // capture: a file, or "-" for standard output.
    QString output;

    // send --pattern and loopback.
    bool sendsPattern = false;
    check::Variant variant;
    std::optional<double> rate; // MB/s

    // send.
    QString text;
    bool hex = false;
    bool addCr = false;
    bool addLf = false;
    std::optional<QString> expect;
    double timeoutSeconds = 5;

    // eeprom.
    bool setFifo = false;
    QString restoreFrom;
    QString backup;
    bool force = false;
    bool yes = false;
    QString newSerial; // --set-fifo on a blank chip
};

// Either an invocation to run, or text to print (help, version, a usage error) and the exit
// status that goes with it.
struct Parsed {
    std::optional<Invocation> invocation;
    QString text;
    bool toStdout = false;
    int exitStatus = 0;
    // A usage error: its message alone, the command it is about ("" when none), and whether
    // the arguments asked for JSON (and indented JSON).
    QString error = QString();
    QString command = QString();
    bool json = false;
    bool pretty = false;
};

// `arguments` as main() gets them, the program name first.
Parsed parseCommandLine(const QStringList &arguments);

// "list", "check", ... as typed.
const char *commandName(Command command);

// `text` with its control characters as escapes (\n, \t, \x1b), so that an argument quoted
// back to the terminal cannot move its cursor or change its colours.
QString escapedControls(const QString &text);

// How often check --events writes what has happened.
inline constexpr int kEventsEveryMs = 100;

// The stall limit as a duration; none when it is off.
std::optional<std::chrono::milliseconds> stallLimit(const Invocation &invocation);

} // namespace kdr740::cli
