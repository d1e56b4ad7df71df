// The capture writer alone, fed from a thread of its own as the receive worker feeds it: the
// file holds exactly the bytes taken, through every wrap of the buffer; a full buffer holds the
// feeder back until the disk catches up, and a stop or a write error lets it go at once; a
// failed file keeps every byte written before the failure.
#include "CaptureWriter.h"
#include "Deadline.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kdr740::CaptureWriter;
using kdr740::WriteStep;

namespace {

using kdr740::testing::Deadline;
using kdr740::testing::kWaitLimit;
using kdr740::testing::waitUntil;

// A counter pattern that runs through every byte value and never repeats in step with a
// buffer's size.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(i + i / 251);
    return bytes;
}

std::vector<std::uint8_t> contentOf(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    return std::vector<std::uint8_t>(all.begin(), all.end());
}

// Set from any thread, waited for within the test's bound.
class Flag {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    bool waitFor() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWaitLimit, [this] { return set_; });
    }
    void reset() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool isSet() {
        std::lock_guard lock(mutex_);
        return set_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// Feeds `bytes` in the worker's blocks of 1 KiB from a thread of its own.
class Feeder {
public:
    Feeder(CaptureWriter &writer, const std::vector<std::uint8_t> &bytes)
        : thread_([&writer, &bytes, this] {
              for (std::size_t at = 0; at < bytes.size(); at += 1024)
                  writer.take(bytes.data() + at, std::min<std::size_t>(1024, bytes.size() - at));
              done.set();
          }) {}
    ~Feeder() { thread_.join(); }
    Flag done;

private:
    std::thread thread_;
};

class CaptureWriterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString &name = QStringLiteral("capture.bin")) const {
        return dir_.filePath(name);
    }

    // A writer that sets `ended` when its thread has ended.
    std::unique_ptr<CaptureWriter> writer(const QString &file, std::size_t bufferBytes,
                                          kdr740::WriteHook hook = {}) {
        CaptureWriter::Options options;
        options.bufferBytes = bufferBytes;
        options.hook = std::move(hook);
        options.onEnded = [this] { ended.set(); };
        return std::make_unique<CaptureWriter>(file, std::move(options));
    }

    QTemporaryDir dir_;
    Flag ended;
};

} // namespace

// The disk holds every write until the feeder has had to wait: the feeder then waits with the
// buffer full and not one byte more taken, none of its bytes is lost, and once the disk goes on
// everything reaches the file. First of the tests: a feeder that spins on a full buffer instead
// of waiting keeps the writer's lock for good, and the deadline here ends the run in seconds
// before any other test can hang on it.
TEST_F(CaptureWriterTest, AFullBufferHoldsTheFeederBackUntilTheDiskCatchesUp) {
    // Not a whole number of the feeder's blocks: the last one finds less room than it brings.
    constexpr std::size_t kBuffer = 8000;
    const auto bytes = pattern(1 << 20);
    CaptureWriter *seen = nullptr;
    std::atomic<bool> holdWrites{true};
    std::atomic<std::uint64_t> takenWhenHeld{0};
    auto capture = writer(path(), kBuffer, [&](WriteStep step, qint64) {
        if (step == WriteStep::Write && holdWrites.exchange(false)) {
            // Keeps this first write back until the feeder has found the buffer full, or has
            // run past it.
            waitUntil([&] { return seen->timesHeldBack() > 0 || seen->bytesTaken() > kBuffer; });
            takenWhenHeld = seen->bytesTaken();
        }
        return 0;
    });
    seen = capture.get();
    {
        Deadline deadline("feeding through a full buffer", {}, std::chrono::seconds(5));
        Feeder feeder(*capture, bytes);
        ASSERT_TRUE(feeder.done.waitFor());
    }
    EXPECT_GT(capture->timesHeldBack(), 0u);
    // The write held back still holds its piece of the buffer.
    EXPECT_EQ(takenWhenHeld, kBuffer);
    capture->stop();
    ASSERT_TRUE(ended.waitFor());
    EXPECT_FALSE(capture->failure().has_value());
    EXPECT_TRUE(contentOf(path()) == bytes) << "bytes were lost while the feeder waited";
}

TEST_F(CaptureWriterTest, TheFileHoldsExactlyTheBytesTaken) {
    struct Case {
        const char *name;
        std::size_t bufferBytes;
        std::size_t length;
    };
    const Case cases[] = {
        {"nothing", 4096, 0},
        {"every byte value, in one piece", 4096, 256},
        {"a buffer of one byte", 1, 5000},
        {"a buffer no block fits evenly, many wraps", 1000, 300000},
        {"the default buffer, several pieces", CaptureWriter::kDefaultBufferBytes, 20 << 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ended.reset();
        const auto bytes = pattern(c.length);
        auto capture = writer(path(), c.bufferBytes);
        {
            Feeder feeder(*capture, bytes);
            ASSERT_TRUE(feeder.done.waitFor());
        }
        EXPECT_EQ(capture->bytesTaken(), c.length);
        capture->stop();
        ASSERT_TRUE(ended.waitFor());
        EXPECT_TRUE(capture->ended());
        EXPECT_FALSE(capture->failure().has_value());
        EXPECT_EQ(capture->bytesWritten(), c.length);
        EXPECT_TRUE(contentOf(path()) == bytes) << "the file differs from the bytes taken";
    }
}

// An earlier file of the name is replaced, not appended to.
TEST_F(CaptureWriterTest, AnEarlierFileIsReplaced) {
    {
        QFile earlier(path());
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write(QByteArray(10000, 'x'));
    }
    auto capture = writer(path(), 4096);
    const std::uint8_t three[] = {0x00, 0xff, 0x0a};
    capture->take(three, sizeof three);
    capture->stop();
    ASSERT_TRUE(ended.waitFor());
    EXPECT_EQ(contentOf(path()), std::vector<std::uint8_t>(three, three + 3));
}

// Stop lets a feeder that waits for room go at once, while the disk is still stuck: the UI
// never waits on the disk. What was taken before the stop still reaches the file.
TEST_F(CaptureWriterTest, StopReleasesAWaitingFeederWhileTheDiskIsStuck) {
    const auto bytes = pattern(1 << 20);
    Flag diskGoesOn, inWrite;
    auto capture = writer(path(), 4096, [&](WriteStep step, qint64) {
        if (step == WriteStep::Write && !diskGoesOn.isSet()) {
            inWrite.set();
            diskGoesOn.waitFor();
        }
        return 0;
    });
    Feeder feeder(*capture, bytes);
    ASSERT_TRUE(inWrite.waitFor());
    waitUntil([&] { return capture->timesHeldBack() > 0; });
    ASSERT_GT(capture->timesHeldBack(), 0u);
    capture->stop();
    EXPECT_TRUE(feeder.done.waitFor()) << "the feeder still waits after the stop";
    EXPECT_FALSE(capture->ended());
    const std::uint64_t taken = capture->bytesTaken();
    diskGoesOn.set();
    ASSERT_TRUE(ended.waitFor());
    EXPECT_FALSE(capture->failure().has_value());
    EXPECT_EQ(capture->bytesWritten(), taken);
    EXPECT_TRUE(contentOf(path()) ==
                std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + taken));
}

TEST_F(CaptureWriterTest, AWriteErrorStopsAtOnceAndKeepsWhatWasWritten) {
    struct Case {
        const char *name;
        WriteStep step;
        int error;
        QString reason;
    };
    const Case cases[] = {
        {"no permission", WriteStep::Open, EACCES,
         "no permission to write in " + QDir::toNativeSeparators(dir_.path())},
        {"disk full half-way", WriteStep::Write, ENOSPC, "the disk is full"},
        {"I/O error half-way", WriteStep::Write, EIO, QString::fromLocal8Bit(strerror(EIO))},
        {"disk full at the final sync", WriteStep::Commit, ENOSPC, "the disk is full"},
    };
    const auto bytes = pattern(1 << 20);
    const qint64 half = qint64(bytes.size() / 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ended.reset();
        auto capture = writer(path(), 16384, [&](WriteStep step, qint64 written) {
            return step == c.step && (step != WriteStep::Write || written >= half) ? c.error : 0;
        });
        {
            // The feeder is held back meanwhile, and goes on once the capture has failed.
            Feeder feeder(*capture, bytes);
            ASSERT_TRUE(feeder.done.waitFor());
        }
        capture->stop();
        ASSERT_TRUE(ended.waitFor());
        ASSERT_TRUE(capture->failure().has_value());
        EXPECT_EQ(capture->failure()->step, c.step);
        EXPECT_EQ(capture->failure()->error, c.error);
        EXPECT_EQ(kdr740::writeFailureReason(path(), *capture->failure()), c.reason);
        const std::uint64_t written = capture->bytesWritten();
        if (c.step == WriteStep::Write) {
            EXPECT_GE(written, std::uint64_t(half));
            EXPECT_LT(written, bytes.size());
        }
        EXPECT_TRUE(contentOf(path()) ==
                    std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + written))
            << "the file is not the " << written << " bytes written before the failure";
    }
}

// Real failures of the file system, no hook.
TEST_F(CaptureWriterTest, AFolderThatIsGoneStopsTheCapture) {
    // Gone before the capture starts.
    {
        const QString gone = dir_.filePath(QStringLiteral("gone/capture.bin"));
        auto capture = writer(gone, 4096);
        ASSERT_TRUE(ended.waitFor());
        ASSERT_TRUE(capture->failure().has_value());
        EXPECT_EQ(kdr740::writeFailureReason(gone, *capture->failure()),
                  "the folder " + QDir::toNativeSeparators(dir_.filePath("gone")) +
                      " does not exist");
        // A feeder is not held back by a capture that has ended.
        const auto bytes = pattern(100000);
        Feeder feeder(*capture, bytes);
        EXPECT_TRUE(feeder.done.waitFor());
    }
    // Removed while the capture runs: the writes would go on into a file nobody can reach.
    ended.reset();
    const QString folder = dir_.filePath(QStringLiteral("removed"));
    ASSERT_TRUE(QDir().mkdir(folder));
    auto capture = writer(folder + QStringLiteral("/capture.bin"), 4096);
    const auto bytes = pattern(1 << 20);
    const auto half = bytes.begin() + bytes.size() / 2;
    capture->take(bytes.data(), std::size_t(half - bytes.begin()));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    const std::vector<std::uint8_t> rest(half, bytes.end());
    {
        Feeder feeder(*capture, rest);
        ASSERT_TRUE(feeder.done.waitFor());
    }
    capture->stop();
    ASSERT_TRUE(ended.waitFor());
    ASSERT_TRUE(capture->failure().has_value());
    EXPECT_EQ(capture->failure()->error, ENOENT);
    EXPECT_EQ(kdr740::writeFailureReason(capture->path(), *capture->failure()),
              "the file was deleted, or its folder removed");
}

// Not only plain files: a device takes everything, and a named pipe nobody reads fails at once
// instead of keeping the writing thread, and so the end of the program, waiting.
TEST_F(CaptureWriterTest, DevicesAndPipes) {
    {
        auto capture = writer(QStringLiteral("/dev/null"), 4096);
        const auto bytes = pattern(100000);
        Feeder feeder(*capture, bytes);
        ASSERT_TRUE(feeder.done.waitFor());
        capture->stop();
        ASSERT_TRUE(ended.waitFor());
        EXPECT_FALSE(capture->failure().has_value());
        EXPECT_EQ(capture->bytesWritten(), bytes.size());
    }
    ended.reset();
    const QString pipe = path(QStringLiteral("pipe"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto capture = writer(pipe, 4096);
    ASSERT_TRUE(ended.waitFor());
    ASSERT_TRUE(capture->failure().has_value());
    EXPECT_EQ(capture->failure()->error, ENXIO);
}

// A pipe whose reader does not read: the feeder is held back with no more taken than the
// buffer and the pipe hold, every byte comes out in order once the reader reads, and a reader
// that never reads again is given up on without the writing thread hanging.
TEST_F(CaptureWriterTest, APipeReaderHoldsTheFeederBackAndCanBeGivenUpOn) {
    const QString pipe = path(QStringLiteral("pipe"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int pipeBytes = ::fcntl(reader, F_GETPIPE_SZ);
    const auto bytes = pattern(1 << 20);
    // More than the pipe holds, so that a full buffer cannot all go once the reader stops.
    constexpr std::size_t kBuffer = 256 << 10;
    auto capture = writer(pipe, kBuffer);
    std::vector<std::uint8_t> got;
    auto readSome = [&] {
        std::uint8_t chunk[65536];
        const ssize_t n = ::read(reader, chunk, sizeof chunk);
        if (n > 0)
            got.insert(got.end(), chunk, chunk + n);
    };
    {
        Feeder feeder(*capture, bytes);
        ASSERT_TRUE(
            waitUntil([&] { return capture->timesHeldBack() > 0; }, std::chrono::seconds(5)))
            << "took " << capture->bytesTaken() << " bytes into a full buffer";
        EXPECT_LE(capture->bytesTaken(), std::uint64_t(kBuffer + pipeBytes + 1024));
        EXPECT_FALSE(feeder.done.isSet());
        ASSERT_TRUE(waitUntil([&] {
            readSome();
            return got.size() >= 500000;
        }));
        // The reader stops for good; the buffer fills again, with more than the pipe can hold.
        ASSERT_TRUE(waitUntil([&] {
            const std::uint64_t taken = capture->bytesTaken();
            return taken - capture->bytesWritten() >= std::uint64_t(pipeBytes) * 2;
        }));
        capture->stop(); // lets the feeder go
    }
    capture->finishWithin(std::chrono::milliseconds(100));
    ASSERT_TRUE(capture->failure().has_value());
    EXPECT_EQ(capture->failure()->error, ECANCELED);
    while (got.size() < capture->bytesWritten())
        readSome();
    EXPECT_EQ(got.size(), capture->bytesWritten());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin())) << "bytes out of order";
    ::close(reader);
}
