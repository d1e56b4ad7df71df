// The command-line options over any arguments: the input split at NUL bytes, after the
// program's name. Parsing never fails other than with a usage error, and an invocation it
// hands on is one the commands can run as it stands.
#include "CommandLine.h"
#include "FuzzCheck.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

using namespace kdr740::cli;

namespace {

// A run waits on a QTimer, which takes an int of milliseconds.
bool timerCanWait(std::chrono::milliseconds wait) {
    return wait.count() >= 0 && wait.count() <= std::numeric_limits<int>::max();
}

void checkInvocation(const Invocation &run, const QStringList &arguments) {
    const bool onBoard = run.command != Command::List;
    const bool limited = run.command == Command::Check || run.command == Command::Capture;
    FUZZ_CHECK(arguments.contains(QString::fromLatin1(commandName(run.command))));
    FUZZ_CHECK(onBoard != run.serial.isEmpty());

    FUZZ_CHECK(limited == (run.limit.seconds || run.limit.bytes));
    FUZZ_CHECK(!(run.limit.seconds && run.limit.bytes));
    if (run.limit.seconds) {
        FUZZ_CHECK(std::isfinite(*run.limit.seconds) && *run.limit.seconds > 0);
        FUZZ_CHECK(timerCanWait(*run.limit.time()));
    }
    FUZZ_CHECK(!run.limit.bytes || *run.limit.bytes > 0);

    if (run.command != Command::Check)
        FUZZ_CHECK(run.pattern == kdr740::check::Pattern::None && !run.minRate &&
                   run.maxErrors == 0);
    FUZZ_CHECK(!run.minRate || (std::isfinite(*run.minRate) && *run.minRate >= 0));
    FUZZ_CHECK((run.command == Command::Capture) != run.output.isEmpty());

    if (run.command == Command::Send) {
        FUZZ_CHECK(!run.expect || !run.expect->isEmpty());
        FUZZ_CHECK(std::isfinite(run.timeoutSeconds) && run.timeoutSeconds > 0);
        FUZZ_CHECK(timerCanWait(wholeMilliseconds(run.timeoutSeconds)));
    } else {
        FUZZ_CHECK(run.text.isEmpty() && !run.hex && !run.addCr && !run.addLf && !run.expect);
    }

    const bool restoring = !run.restoreFrom.isEmpty();
    if (run.command == Command::Eeprom) {
        FUZZ_CHECK(!(run.setFifo && restoring));
        // A change always keeps the image from before it.
        FUZZ_CHECK(!(run.setFifo || restoring) || !run.backup.isEmpty());
        FUZZ_CHECK(run.setFifo || restoring || (run.backup.isEmpty() && !run.force && !run.yes));
    } else {
        FUZZ_CHECK(!run.setFifo && !restoring && run.backup.isEmpty() && !run.force && !run.yes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    QStringList arguments{QStringLiteral("kdr740-fifo")};
    if (size > 0) {
        const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
        for (const QByteArray &argument : input.split('\0'))
            arguments << QString::fromUtf8(argument);
    }

    const Parsed parsed = parseCommandLine(arguments);
    if (parsed.invocation) {
        FUZZ_CHECK(parsed.exitStatus == 0 && parsed.text.isEmpty());
        FUZZ_CHECK(!parsed.invocation->pretty || parsed.invocation->json);
        checkInvocation(*parsed.invocation, arguments);
    } else if (parsed.toStdout) {
        // Help or the version.
        FUZZ_CHECK(parsed.exitStatus == 0 && !parsed.text.isEmpty());
    } else {
        FUZZ_CHECK(parsed.exitStatus == 2);
        FUZZ_CHECK(parsed.text.startsWith(QStringLiteral("kdr740-fifo: ")));
        // What a script that asked for JSON gets instead of the text.
        FUZZ_CHECK(!parsed.error.isEmpty() && parsed.text.contains(parsed.error));
        FUZZ_CHECK(!parsed.pretty || parsed.json);
        FUZZ_CHECK(parsed.command.isEmpty() || arguments.contains(parsed.command));
    }
    return 0;
}
