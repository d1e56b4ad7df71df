// Writes every byte a receive tap gets, raw, to a file, on a thread of its own through a
// bounded buffer. When the disk is slower than the board, take() waits for room, which holds
// the worker back as a full view does, so nothing is dropped; memory stays at the buffer's
// size however long the capture runs. Nothing here waits on the disk but the writing thread,
// and the destructor (which only the end of the program or of a tool has to reach early).
#pragma once

#include "ReceiveTaps.h"
#include "WriteFailure.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kdr740 {

class CaptureWriter : public ReceiveTap {
public:
    static constexpr std::size_t kDefaultBufferBytes = std::size_t(8) << 20;

    struct Options {
        std::size_t bufferBytes = kDefaultBufferBytes;
        // Injected failures or slowness; Commit is the final flush and sync.
        WriteHook hook;
        // Called once on the writing thread when it has ended (file synced and closed, or
        // failed); ended() is true by then. It must not destroy the writer.
        std::function<void()> onEnded;
        // An open descriptor (a pipe, standard output) to write to instead of creating the
        // file at `path`, which then only names it; the writer closes it when done.
        int descriptor = -1;
    };

    // Starts at once: the file is created (or emptied) on the writing thread.
    CaptureWriter(QString path, Options options);

    // Creates or empties `path` as the writer does, for a caller that wants to know at once
    // whether it can be written: a descriptor for Options::descriptor, or -1 with `error`.
    static int createFile(const QString &path, int &error);
    // finishWithin(kReaderPatience).
    ~CaptureWriter() override;
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;

    // Worker side: waits for room while the buffer is full; drops everything once stopped.
    void take(const std::uint8_t *bytes, std::size_t count) override;

    // No byte is taken from now on; what was taken is still written, then the file is synced
    // and closed. Returns at once.
    void stop();
    // stop(), then waits until the file is synced and closed (or has failed).
    void finish();
    // As finish(), but a pipe or terminal whose reader takes nothing more for `patience`
    // is given up: what it took is kept, the rest is dropped and told as a failure. A disk
    // is always waited for.
    void finishWithin(std::chrono::milliseconds patience);
    // Gives up at once on a reader that takes nothing more (see finishWithin()).
    void abandon();
    static constexpr std::chrono::milliseconds kReaderPatience{4000};
    // Whether the writing thread has ended; once true, the figures below are final.
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    // Why it ended early, once ended(); empty when everything taken reached the disk.
    const std::optional<WriteFailure> &failure() const { return failure_; }

    const QString &path() const { return path_; }
    std::size_t bufferBytes() const { return capacity_; }
    // Bytes written to the file so far; every one of them is in the file once ended().
    std::uint64_t bytesWritten() const { return written_.load(std::memory_order_acquire); }
    // Bytes accepted from the worker so far.
    std::uint64_t bytesTaken() const;
    // How often take() had to wait for the disk.
    std::uint64_t timesHeldBack() const;

private:
    void run();
    // Writes what the buffer holds until stopped or failed; false on a failure.
    bool drain(int fd);
    bool writeAll(int fd, const std::uint8_t *from, std::size_t count);
    // For a pipe or terminal: how much can be written without blocking, after waiting for
    // room; 0 once abandoned.
    std::size_t roomToWrite(int fd, std::size_t wanted);
    bool fail(WriteStep step, int error, const QString &systemText = QString());
    int injected(WriteStep step) const;

    const QString path_;
    const std::size_t capacity_;
    const WriteHook hook_;
    const std::function<void()> onEnded_;
    int descriptor_;
    const std::unique_ptr<std::uint8_t[]> ring_;

    mutable std::mutex mutex_;
    std::condition_variable dataReady_;
    std::condition_variable roomReady_;
    // Under the mutex.
    std::size_t head_ = 0;
    std::size_t used_ = 0;
    bool stopping_ = false;
    bool writerWaiting_ = false;
    bool takerWaiting_ = false;
    std::uint64_t taken_ = 0;
    std::uint64_t heldBack_ = 0;

    // Written by abandon(); wakes a writing thread that waits for a reader.
    int abandonFd_ = -1;
    std::atomic<bool> abandoned_{false};

    // The writing thread's own.
    std::size_t tail_ = 0;
    bool waitsForReader_ = false; // a pipe, socket or terminal
    std::optional<WriteFailure> failure_;

    std::atomic<std::uint64_t> written_{0};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

} // namespace kdr740
