/*
 * Runs the command in one of two ways and returns its output and status in the same form. Against
 * the feeder, two child processes meet at a socket in a temporary folder; otherwise the command is
 * called directly with a recording console.
 */
#include "CommandRuns.h"

#include "BenchSupport.h"
#include "Commands.h"
#include "RecordingConsole.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace bench {

CommandOutput runAgainstFeeder(const QStringList &feederArgs, const QStringList &args,
                               int capSeconds) {
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("board.sock"));
    QProcess feeder;
    feeder.start(QStringLiteral(KDR740_BENCH_FEEDER), QStringList{socket} + feederArgs);
    // The program starts only once the socket file is there, so it has a peer to connect to.
    if (!waitFor([&] { return QFile::exists(socket); }, 10000))
        fatal("the feeder does not listen");
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KDR740_VIRTUAL_DEVICES"),
               QStringLiteral("BENCH1,peer=unix:") + socket);
    run.setProcessEnvironment(env);
    run.start(QStringLiteral(KDR740_FIFO_BINARY), args);
    // A run killed at the cap does not exit normally, so its status becomes -1.
    if (!run.waitForFinished(capSeconds * 1000)) {
        run.kill();
        run.waitForFinished();
    }
    feeder.waitForFinished(10000);
    return {run.readAllStandardOutput(),
            run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1};
}

CommandOutput runHere(const QStringList &args) {
    kdr740::cli::test::RecordingConsole console;
    const int status = kdr740::cli::runCommandLine(
        QStringList{QStringLiteral("kdr740-fifo")} + args, console, nullptr);
    return {console.out, status};
}

} // namespace bench
