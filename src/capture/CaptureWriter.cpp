#include "CaptureWriter.h"

#include "WriteWhole.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kdr740 {

namespace {
// Bytes a trickle may sit in memory before they are written all the same.
constexpr std::chrono::milliseconds kFlushEvery{200};
// The writing thread writes in pieces of a quarter of the buffer at most, so room comes back
// to a waiting worker while a long write is still under way, and wakes up for no less.
constexpr std::size_t kLargestWrite = std::size_t(2) << 20;

std::size_t pieceFor(std::size_t capacity) {
    return std::clamp<std::size_t>(capacity / 4, 1, kLargestWrite);
}
} // namespace

CaptureWriter::CaptureWriter(QString path, Options options)
    : path_(std::move(path)), capacity_(std::max<std::size_t>(1, options.bufferBytes)),
      hook_(std::move(options.hook)), onEnded_(std::move(options.onEnded)),
      descriptor_(options.descriptor), ring_(std::make_unique<std::uint8_t[]>(capacity_)),
      abandonFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { run(); }) {}

CaptureWriter::~CaptureWriter() {
    finishWithin(kReaderPatience);
    if (abandonFd_ >= 0)
        ::close(abandonFd_);
}

void CaptureWriter::finish() {
    stop();
    if (thread_.joinable())
        thread_.join();
}

void CaptureWriter::finishWithin(std::chrono::milliseconds patience) {
    stop();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!ended())
        abandon();
    finish();
}

void CaptureWriter::abandon() {
    abandoned_.store(true, std::memory_order_release);
    stop();
    const std::uint64_t one = 1;
    if (abandonFd_ >= 0)
        while (::write(abandonFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
}

void CaptureWriter::take(const std::uint8_t *bytes, std::size_t count) {
    const std::size_t piece = pieceFor(capacity_);
    std::unique_lock lock(mutex_);
    while (count > 0 && !stopping_) {
        if (used_ == capacity_) {
            ++heldBack_;
            takerWaiting_ = true;
            roomReady_.wait(lock, [this] { return used_ < capacity_ || stopping_; });
            takerWaiting_ = false;
            continue;
        }
        const std::size_t n = std::min(count, capacity_ - used_);
        const std::size_t first = std::min(n, capacity_ - head_);
        // The writing thread reads only the part already counted in used_.
        std::memcpy(ring_.get() + head_, bytes, first);
        std::memcpy(ring_.get(), bytes + first, n - first);
        head_ = (head_ + n) % capacity_;
        used_ += n;
        taken_ += n;
        bytes += n;
        count -= n;
        if (writerWaiting_ && used_ >= piece)
            dataReady_.notify_one();
    }
}

void CaptureWriter::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    dataReady_.notify_all();
    roomReady_.notify_all();
}

std::uint64_t CaptureWriter::bytesTaken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

std::uint64_t CaptureWriter::timesHeldBack() const {
    std::lock_guard lock(mutex_);
    return heldBack_;
}

int CaptureWriter::injected(WriteStep step) const {
    return hook_ ? hook_(step, qint64(written_.load(std::memory_order_relaxed))) : 0;
}

bool CaptureWriter::fail(WriteStep step, int error, const QString &systemText) {
    failure_ = writeFailure(step, error, systemText);
    // Stops at once: a worker waiting for room goes on, and nothing more is kept.
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        used_ = 0;
    }
    roomReady_.notify_all();
    return false;
}

int CaptureWriter::createFile(const QString &path, int &error) {
    const QByteArray name = QFile::encodeName(path);
    // Not blocking: a named pipe nobody reads fails at once (ENXIO) instead of keeping the
    // thread, and so the end of the program, waiting. Writes block again.
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    error = fd < 0 ? errno : 0;
    return fd;
}

void CaptureWriter::run() {
    // Named for whoever looks at the threads (top -H, a debugger).
    pthread_setname_np(pthread_self(), "kdr740-capture");
    bool ok = true;
    int fd = std::exchange(descriptor_, -1);
    if (const int error = injected(WriteStep::Open)) {
        ok = fail(WriteStep::Open, error);
    } else if (fd < 0) {
        int error = 0;
        fd = createFile(path_, error);
        if (fd < 0)
            ok = fail(WriteStep::Open, error);
    }
    struct stat status {};
    waitsForReader_ = fd >= 0 && ::fstat(fd, &status) == 0 && !S_ISREG(status.st_mode) &&
                      !S_ISBLK(status.st_mode) && abandonFd_ >= 0;
    if (ok)
        ok = drain(fd);
    if (fd >= 0) {
        // Whichever way it ended, what did reach the file is made to last.
        if (!ok) {
            ::fsync(fd);
        } else if (const int error = injected(WriteStep::Commit)) {
            ::fsync(fd);
            ok = fail(WriteStep::Commit, error);
        } else if (::fsync(fd) != 0 && errno != EINVAL) {
            // EINVAL: a pipe or device, which has nothing to sync.
            ok = fail(WriteStep::Commit, errno);
        }
        // Linux closes the descriptor even when close reports an error; never retried.
        if (::close(fd) != 0 && ok && errno != EINTR)
            ok = fail(WriteStep::Commit, errno);
    }
    ended_.store(true, std::memory_order_release);
    if (onEnded_)
        onEnded_();
}

bool CaptureWriter::drain(int fd) {
    const std::size_t piece = pieceFor(capacity_);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (used_ < piece && !stopping_) {
            writerWaiting_ = true;
            dataReady_.wait_for(lock, kFlushEvery, [&] { return used_ >= piece || stopping_; });
            writerWaiting_ = false;
        }
        if (used_ == 0) {
            if (stopping_)
                return true;
            continue;
        }
        const std::size_t n = std::min({used_, capacity_ - tail_, piece});
        lock.unlock();
        if (!writeAll(fd, ring_.get() + tail_, n))
            return false;
        lock.lock();
        tail_ = (tail_ + n) % capacity_;
        used_ -= n;
        if (takerWaiting_)
            roomReady_.notify_one();
    }
}

std::size_t CaptureWriter::roomToWrite(int fd, std::size_t wanted) {
    pollfd watched[2] = {{fd, POLLOUT, 0}, {abandonFd_, POLLIN, 0}};
    for (;;) {
        if (abandoned_.load(std::memory_order_acquire))
            return 0;
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return std::min<std::size_t>(wanted, PIPE_BUF);
        }
        if (watched[1].revents != 0)
            return 0;
        if (watched[0].revents != 0)
            break;
    }
    // One free page of a pipe always takes PIPE_BUF bytes; more where the pipe says it has
    // room, counting a page for each part-filled one.
    std::size_t room = PIPE_BUF;
    int size = 0;
    int unread = 0;
    if ((size = ::fcntl(fd, F_GETPIPE_SZ)) > 0 && ::ioctl(fd, FIONREAD, &unread) == 0) {
        const std::ptrdiff_t pages = size / PIPE_BUF - (unread + PIPE_BUF - 1) / PIPE_BUF - 1;
        room =
            std::max<std::size_t>(room, std::size_t(std::max<std::ptrdiff_t>(pages, 0)) * PIPE_BUF);
    }
    return std::min(room, wanted);
}

bool CaptureWriter::writeAll(int fd, const std::uint8_t *from, std::size_t count) {
    while (count > 0) {
        if (const int error = injected(WriteStep::Write))
            return fail(WriteStep::Write, error);
        std::size_t piece = count;
        if (waitsForReader_ && (piece = roomToWrite(fd, count)) == 0)
            return fail(WriteStep::Write, ECANCELED,
                        QCoreApplication::translate("CaptureWriter",
                                                    "its reader took nothing more; the rest "
                                                    "was dropped"));
        const ssize_t n = writeOnce(fd, from, piece);
        if (n <= 0)
            return fail(WriteStep::Write, n < 0 ? errno : EIO);
        from += n;
        count -= std::size_t(n);
        written_.fetch_add(std::uint64_t(n), std::memory_order_release);
    }
    // A file whose folder was removed takes every write and keeps none: stop instead of
    // writing for hours into nothing.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_nlink == 0)
        return fail(WriteStep::Write, ENOENT,
                    QCoreApplication::translate("CaptureWriter",
                                                "the file was deleted, or its folder removed"));
    return true;
}

} // namespace kdr740
