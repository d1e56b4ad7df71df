// --events FILE: each event of a check as one JSON line, written as it happens, so that an
// overnight run leaves a record even if it never ends cleanly.
//
// The lines go out on a thread of their own through a bounded queue, so that nothing the file
// does holds the run: a slow disk, a pipe whose reader stopped reading, or a named pipe that
// nobody has opened for reading yet (it is opened there once a reader comes).
#pragma once

#include "CheckEvent.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kdr740::cli {

class EventFile {
public:
    // Events waiting to be written beyond this many are left out, and counted.
    static constexpr std::size_t kQueuedEvents = 100000;
    // How long the end of an ordinary run waits for what is queued to be written.
    static constexpr std::chrono::milliseconds kPatience{1000};

    EventFile() = default;
    // finish() without waiting.
    ~EventFile();
    EventFile(const EventFile &) = delete;
    EventFile &operator=(const EventFile &) = delete;

    // Creates or empties `path` ("-": standard output) now, so that a file that cannot be
    // written is refused before the board is opened: false with `error` set. Then the writing
    // thread starts.
    bool open(const QString &path, QString &error);
    bool isOpen() const { return opened_; }
    // Queues the events and returns at once; nothing without open().
    void push(const std::vector<check::CheckEvent> &events);
    // Gives the writing thread up to `patience` to write out what is queued, ending the wait
    // early once `giveUpFd` (-1: none) is readable (it is polled, never read); then gives up
    // on a reader (a pipe takes only what it has room for at once; a file on disk is written
    // out) and ends the thread. What was not written makes the file cut short. The figures
    // below are final afterwards.
    void finish(std::chrono::milliseconds patience, int giveUpFd = -1);

    // Whether the file failed: a write failed, its reader went away, or it was cut short.
    bool failed() const;
    // Why, in words for the operator; empty when it did not fail.
    QString error() const;
    std::uint64_t written() const;
    // Events that came while the queue was full.
    std::uint64_t leftOut() const;

private:
    void run();
    // A named pipe nobody reads yet: waits for a reader until given up on. False when none came.
    bool openWhenRead();
    // What is queued, until finished or failed.
    void drain();
    // All of `lines` (`count` events); false when the write failed or was given up on.
    bool writeLines(const QByteArray &lines, std::size_t count);
    // For a pipe or terminal: waits for room; false when given up on.
    bool waitForRoom();
    void fail(const QString &why);

    QString shownName_;
    QString path_; // a named pipe to open once it has a reader
    int fd_ = -1;
    bool opened_ = false;
    bool waitsForReader_ = false;
    bool noReader_ = false; // the named pipe was never opened
    // Eventfds: finish() gives up on the reader; the writing thread has ended.
    int giveUpFd_ = -1;
    int endedFd_ = -1;
    std::atomic<bool> givenUp_{false};

    mutable std::mutex mutex_;
    std::condition_variable queued_;
    // Under the mutex.
    std::vector<check::CheckEvent> queue_;
    std::size_t inFlight_ = 0; // taken by the writing thread, not yet written
    bool finishing_ = false;
    QString error_;
    std::uint64_t written_ = 0;
    std::uint64_t leftOut_ = 0;

    std::thread thread_;
};

} // namespace kdr740::cli
