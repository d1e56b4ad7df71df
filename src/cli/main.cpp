// kdr740-fifo: the window's board session, link check and capture, without a window.
#include "Commands.h"
#include "Console.h"
#include "StopSignals.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char *argv[]) {
    // Before Qt or the device layer start a thread: every thread inherits the blocked signals.
    kdr740::cli::StopSignals::blockInEveryThread();
    // A closed pipe (`| head`) shows as a failed write, told and ended cleanly.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kdr740-fifo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KDR740_VERSION));
    kdr740::cli::StopSignals stopSignals;
    kdr740::cli::StandardConsole console;
    return kdr740::cli::runCommandLine(QCoreApplication::arguments(), console, &stopSignals);
}
