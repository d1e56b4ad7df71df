#include "Commands.h"

#include "Console.h"

namespace kdr740::cli {

int runCommandLine(const QStringList &arguments, Console &console, StopSignals *stopSignals) {
    const Parsed parsed = parseCommandLine(arguments);
    if (!parsed.invocation) {
        if (parsed.toStdout)
            console.out(parsed.text);
        else
            console.err(parsed.text);
        return parsed.exitStatus;
    }
    const Invocation &invocation = *parsed.invocation;
    switch (invocation.command) {
    case Command::List:
        return listCommand(invocation, console);
    case Command::Check:
        return checkCommand(invocation, console, stopSignals);
    case Command::Capture:
        return captureCommand(invocation, console, stopSignals);
    case Command::Send:
        return sendCommand(invocation, console, stopSignals);
    case Command::Eeprom:
        return eepromCommand(invocation, console, stopSignals);
    }
    return 2;
}

} // namespace kdr740::cli
