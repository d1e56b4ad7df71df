#include "Console.h"

#include "StopSignals.h"
#include "WriteWhole.h"

#include <cerrno>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace kdr740::cli {

namespace {

// A reader that went away (a closed pipe) loses the rest; nothing else is to be done.
void writeAll(int fd, const QByteArray &bytes) {
    writeWhole(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

void StandardConsole::writeOut(const QByteArray &bytes) {
    writeAll(STDOUT_FILENO, bytes);
}

void StandardConsole::writeErr(const QByteArray &bytes) {
    writeAll(STDERR_FILENO, bytes);
}

bool StandardConsole::errIsTerminal() const {
    return ::isatty(STDERR_FILENO) == 1;
}

bool StandardConsole::canAsk() const {
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
}

QString StandardConsole::ask(const QString &question) {
    writeErr(question.toUtf8());
    std::string line;
    char c = 0;
    while (true) {
        // A stop signal (Ctrl-C at the question) ends the answer as a no.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {StopSignals::signalDescriptor(), POLLIN, 0}};
        if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0 && StopSignals::receivedSignal() != 0)
            return QString();
        if (fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        line.push_back(c);
    }
    return QString::fromLocal8Bit(line);
}

} // namespace kdr740::cli
