// The commands of kdr740-fifo. Each returns its exit status (see ExitStatus.h).
#pragma once

#include "CommandLine.h"
#include "Judge.h"

#include <QJsonObject>
#include <QStringList>

namespace kdr740::cli {

class Console;
class StopSignals;

int listCommand(const Invocation &invocation, Console &console);
int checkCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals);
int captureCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals);
int sendCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals);
int sendPatternCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals);
int loopbackCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals);
int eepromCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals);
int doctorCommand(const Invocation &invocation, Console &console, StopSignals *stopSignals);

// Parses and runs; `arguments` as main() gets them. `stopSignals` may be null.
int runCommandLine(const QStringList &arguments, Console &console, StopSignals *stopSignals);

// The limits a check is judged by, from its options.
check::Limits checkLimits(const Invocation &invocation);

} // namespace kdr740::cli
