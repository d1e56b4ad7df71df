/*
 * Parses the arguments, settles which chip is meant, and hands over to the one function that
 * carries out the command, whose return value is the exit status. Usage errors and a chip that
 * cannot be selected end here, before any command function is called.
 */
#include "Commands.h"

#include "ChipListing.h"
#include "Console.h"
#include "ExitStatus.h"
#include "Report.h"

namespace kdr740::cli {

int runCommandLine(const QStringList &arguments, Console &console, StopSignals *stopSignals) {
    // Taken before parsing, so that the start time also covers the parsing and the chip selection,
    // and a usage error has one to report.
    const StartTime started;
    const Parsed parsed = parseCommandLine(arguments);
    if (!parsed.invocation) {
        if (parsed.json)
            printUsageError(console, parsed, started);
        if (parsed.toStdout)
            console.out(parsed.text);
        else
            console.err(parsed.text);
        return parsed.exitStatus;
    }
    Invocation invocation = *parsed.invocation;
    invocation.started = started;
    // Declared outside the block below so that it lives until the command has returned.
    ChipAtLocation chipAt;
    // The doctor looks for its chip itself, and tells how a missing one was missed.
    if (!invocation.location.isEmpty() && invocation.command != Command::Doctor) {
        QString error;
        if (!chipAt.select(invocation, error)) {
            // The JSON object is printed in addition to the message on standard error, not instead
            // of it.
            if (invocation.json)
                printReport(console, invocation, kExitBoard, {{QStringLiteral("error"), error}});
            console.err(QStringLiteral("kdr740-fifo: ") + error);
            return kExitBoard;
        }
    }
    switch (invocation.command) {
    case Command::List:
        return listCommand(invocation, console);
    case Command::Check:
        return checkCommand(invocation, console, stopSignals);
    case Command::Capture:
        return captureCommand(invocation, console, stopSignals);
    case Command::Send:
        return invocation.sendsPattern ? sendPatternCommand(invocation, console, stopSignals)
                                       : sendCommand(invocation, console, stopSignals);
    case Command::Loopback:
        return loopbackCommand(invocation, console, stopSignals);
    case Command::Eeprom:
        return eepromCommand(invocation, console, stopSignals);
    case Command::Doctor:
        return doctorCommand(invocation, console, stopSignals);
    }
    return 2;
}

} // namespace kdr740::cli
