/*
 * Writes events as compact JSON lines from one thread, which open() starts and finish() joins.
 * push() appends to queue_ under mutex_; drain() swaps the whole queue out and counts it in
 * inFlight_ until writeLines() has it written. Once that thread runs, fd_ belongs to it alone. Two
 * eventfds link the ends: finish() signals giveUpFd_ to end waits on a reader, and the thread
 * signals endedFd_ when it is done. The first error is kept in error_ and makes push() drop what
 * follows.
 */
#include "EventFile.h"

#include "CheckReport.h"
#include "CommandLine.h"
#include "WriteWhole.h"

#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kdr740::cli {

namespace {

// How often the writing thread looks again for a reader of a named pipe.
constexpr int kReaderLookMs = 50;
// Lines go to a pipe in pieces of whole lines that the pipe takes at once when it has room.
constexpr qsizetype kPipePiece = PIPE_BUF;
constexpr qsizetype kFilePiece = 64 * 1024;

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Never waits for a reader: a named pipe that nobody reads fails with ENXIO instead. The
// descriptor stays non-blocking, so a pipe that fills up never holds the writing thread.
int openNonBlocking(const QString &path, int &error) {
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    return fd;
}

// ENXIO can also come from a socket or a device, where waiting for a reader would be pointless, so
// the kind of file is checked.
bool isNamedPipe(const QString &path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// Nothing here reads the eventfd back, so once notified it stays readable and each later poll on
// it returns at once.
void notify(int eventFd) {
    const std::uint64_t one = 1;
    while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

} // namespace

EventFile::~EventFile() {
    finish(std::chrono::milliseconds(0));
}

bool EventFile::open(const QString &path, QString &error) {
    const bool toStdout = path == QLatin1String("-");
    shownName_ = toStdout ? QStringLiteral("standard output") : escapedControls(path);
    int openError = 0;
    if (toStdout) {
        // A duplicate, because run() closes fd_ and standard output itself has to stay open.
        fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        openError = fd_ < 0 ? errno : 0;
    } else {
        fd_ = openNonBlocking(path, openError);
        // Nobody reads the named pipe yet: the writing thread opens it once somebody does.
        if (fd_ < 0 && openError == ENXIO && isNamedPipe(path))
            path_ = path;
    }
    if (fd_ < 0 && path_.isEmpty()) {
        error = QStringLiteral("cannot write %1: %2").arg(shownName_, systemText(openError));
        return false;
    }
    giveUpFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    endedFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (giveUpFd_ < 0 || endedFd_ < 0) {
        // Without them the end of the run could not give up on a reader.
        error = QStringLiteral("cannot write %1: %2").arg(shownName_, systemText(errno));
        for (const int fd : {fd_, giveUpFd_, endedFd_})
            if (fd >= 0)
                ::close(fd);
        return false;
    }
    struct stat status {};
    // Pipes, terminals and sockets need waiting for room; regular files and block devices do not.
    // With no descriptor yet it is a named pipe, so fstat() is skipped.
    waitsForReader_ = fd_ < 0 || (::fstat(fd_, &status) == 0 && !S_ISREG(status.st_mode) &&
                                  !S_ISBLK(status.st_mode));
    opened_ = true;
    // Started last, since run() reads the members set above without taking the mutex.
    thread_ = std::thread([this] { run(); });
    return true;
}

void EventFile::push(const std::vector<check::CheckEvent> &events) {
    if (!opened_ || events.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        if (finishing_ || !error_.isEmpty())
            return;
        for (const check::CheckEvent &event : events) {
            // Events in flight count against the limit too: with 99,990 in flight and 10 queued,
            // the next one is left out.
            if (queue_.size() + inFlight_ < kQueuedEvents)
                queue_.push_back(event);
            else
                ++leftOut_;
        }
    }
    queued_.notify_one();
}

void EventFile::finish(std::chrono::milliseconds patience, int giveUpFd) {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    queued_.notify_one();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    pollfd watched[2] = {{endedFd_, POLLIN, 0}, {giveUpFd, POLLIN, 0}};
    for (;;) {
        // Worked out again after each EINTR and rounded up, so 0.4 ms left polls for 1 ms and not
        // for 0. A patience of zero skips the poll.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            ::poll(watched, giveUpFd >= 0 ? 2 : 1, static_cast<int>(left.count())) >= 0 ||
            errno != EINTR)
            break;
    }
    // The flag is set before the eventfd, so a thread woken by giveUpFd_ finds it set on its next
    // look.
    givenUp_.store(true, std::memory_order_release);
    notify(giveUpFd_);
    thread_.join();
    ::close(giveUpFd_);
    ::close(endedFd_);
    std::lock_guard lock(mutex_);
    // A batch of 500 with 200 written and 40 more queued gives 300 + 40 = 340. An error already
    // set is kept.
    const std::size_t unwritten = queue_.size() + inFlight_;
    if (unwritten > 0 && error_.isEmpty())
        error_ = QStringLiteral("the events file %1 was cut short: %2 events were not written%3")
                     .arg(shownName_)
                     .arg(unwritten)
                     .arg(noReader_ ? QStringLiteral(" (nothing opened the named pipe for reading)")
                                    : QString());
}

bool EventFile::failed() const {
    std::lock_guard lock(mutex_);
    return !error_.isEmpty();
}

QString EventFile::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::uint64_t EventFile::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::uint64_t EventFile::leftOut() const {
    std::lock_guard lock(mutex_);
    return leftOut_;
}

void EventFile::run() {
    // Named for whoever looks at the threads (top -H, a debugger).
    pthread_setname_np(pthread_self(), "kdr740-events");
    if (fd_ >= 0 || openWhenRead()) {
        drain();
        // A write error can surface only at close, so its result counts. On Linux the descriptor
        // is gone even after EINTR, so close is not repeated.
        if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
            fail(QStringLiteral("cannot write %1: %2").arg(shownName_, systemText(errno)));
    } else {
        noReader_ = true;
    }
    notify(endedFd_);
}

bool EventFile::openWhenRead() {
    for (;;) {
        int error = 0;
        fd_ = openNonBlocking(path_, error);
        if (fd_ >= 0)
            return true;
        if (error != ENXIO) {
            fail(QStringLiteral("cannot write %1: %2").arg(shownName_, systemText(error)));
            return false;
        }
        {
            std::lock_guard lock(mutex_);
            // Nothing to write, and nothing more will come.
            if (finishing_ && queue_.empty())
                return false;
        }
        // This poll is also the pause between looks: it lasts 50 ms, or ends at once when finish()
        // gives up.
        pollfd giveUp{giveUpFd_, POLLIN, 0};
        if (::poll(&giveUp, 1, kReaderLookMs) > 0 || givenUp_.load(std::memory_order_acquire))
            return false;
    }
}

void EventFile::drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return !queue_.empty() || finishing_; });
        // Empty here means finishing, so what was queued before finish() is still written first.
        if (queue_.empty())
            return;
        // Swapped out under the lock and written without it, so push() is not held up by a slow
        // write.
        std::vector<check::CheckEvent> batch;
        batch.swap(queue_);
        inFlight_ = batch.size();
        lock.unlock();
        const qsizetype piece = waitsForReader_ ? kPipePiece : kFilePiece;
        QByteArray lines;
        std::size_t count = 0;
        bool ok = true;
        for (const check::CheckEvent &event : batch) {
            QByteArray line =
                QJsonDocument(report::eventJson(event)).toJson(QJsonDocument::Compact);
            line += '\n';
            // With a 4096-byte piece and lines of 1500, the third would make 4500, so the first
            // two go out. A single line longer than the piece goes alone, which count > 0 allows.
            if (count > 0 && lines.size() + line.size() > piece) {
                if (!(ok = writeLines(lines, count)))
                    break;
                lines.clear();
                count = 0;
            }
            lines += line;
            ++count;
        }
        if (ok && count > 0)
            ok = writeLines(lines, count);
        lock.lock();
        if (!ok)
            return;
    }
}

bool EventFile::writeLines(const QByteArray &lines, std::size_t count) {
    const char *from = lines.constData();
    auto left = static_cast<std::size_t>(lines.size());
    while (left > 0) {
        if (waitsForReader_ && !waitForRoom())
            return false;
        const ssize_t n = writeOnce(fd_, from, left);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // Zero bytes written counts as EIO, or the loop could turn for ever.
        if (n <= 0) {
            fail(QStringLiteral("cannot write %1: %2")
                     .arg(shownName_, systemText(n < 0 ? errno : EIO)));
            return false;
        }
        from += n;
        left -= static_cast<std::size_t>(n);
    }
    // Counted only once the whole piece is out, so a piece cut midway counts as entirely
    // unwritten.
    std::lock_guard lock(mutex_);
    written_ += count;
    inFlight_ -= count;
    return true;
}

bool EventFile::waitForRoom() {
    for (;;) {
        // Once given up on, only what the reader has room for at once goes out.
        const bool givenUp = givenUp_.load(std::memory_order_acquire);
        pollfd watched[2] = {{fd_, POLLOUT, 0}, {giveUpFd_, POLLIN, 0}};
        // Waits without limit until there is room or giveUpFd_ is readable; after giving up it
        // only looks, with a timeout of 0.
        const int ready = ::poll(watched, givenUp ? 1 : 2, givenUp ? 0 : -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // Room, or a reader gone (the write tells which).
        if (ready < 0 || watched[0].revents != 0)
            return true;
        if (givenUp)
            return false;
    }
}

// Takes mutex_, so it must be called without holding it. Later errors do not replace the first.
void EventFile::fail(const QString &why) {
    std::lock_guard lock(mutex_);
    if (error_.isEmpty())
        error_ = why;
}

} // namespace kdr740::cli
