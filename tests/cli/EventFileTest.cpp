// The events file's writer: what it writes, and that no reader, however it behaves, holds the
// one who pushes or finishes.
#include "EventFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kdr740::cli::test {

namespace {

std::vector<check::CheckEvent> gaps(std::size_t count) {
    std::vector<check::CheckEvent> events(count);
    for (std::size_t i = 0; i < count; ++i) {
        events[i].kind = check::CheckEvent::Kind::Gap;
        events[i].offset = i;
        events[i].size = 16;
    }
    return events;
}

class EventFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString namedPipe() {
        const QString path = dir.filePath(QStringLiteral("events.pipe"));
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(EventFileTest, WritesEachEventAsOneJsonLine) {
    const QString path = dir.filePath(QStringLiteral("events.jsonl"));
    EventFile file;
    QString error;
    ASSERT_TRUE(file.open(path, error)) << error.toStdString();
    file.push(gaps(3));
    file.finish(EventFile::kPatience);
    EXPECT_FALSE(file.failed()) << file.error().toStdString();
    EXPECT_EQ(file.written(), 3u);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = written.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4); // the last one empty, after the last newline
    EXPECT_EQ(lines[2], R"({"at_s":0,"kind":"gap","offset":2,"size":16})");
}

TEST_F(EventFileTest, UnopenedFileTakesEventsAndNeverFails) {
    EventFile file;
    file.push(gaps(3));
    file.finish(EventFile::kPatience);
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.failed());
}

// A named pipe is opened on the writing thread once its reader comes, and gets everything.
TEST_F(EventFileTest, ANamedPipeWhoseReaderComesLaterGetsEveryLine) {
    const QString path = namedPipe();
    EventFile file;
    QString error;
    ASSERT_TRUE(file.open(path, error)) << error.toStdString();
    file.push(gaps(100));
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly)); // waits for the writing thread's open
    file.finish(std::chrono::seconds(30));
    EXPECT_FALSE(file.failed()) << file.error().toStdString();
    EXPECT_EQ(reader.readAll().count('\n'), 100);
}

// Nothing reads: the queue keeps its bound, and what it holds makes the file cut short.
TEST_F(EventFileTest, ANamedPipeNobodyOpensKeepsTheBoundAndIsCutShort) {
    EventFile file;
    QString error;
    ASSERT_TRUE(file.open(namedPipe(), error)) << error.toStdString();
    file.push(gaps(EventFile::kQueuedEvents));
    file.push(gaps(5));
    file.finish(std::chrono::milliseconds(0));
    EXPECT_EQ(file.leftOut(), 5u);
    EXPECT_EQ(file.written(), 0u);
    EXPECT_TRUE(file.error().contains(
        QStringLiteral("cut short: %1 events were not written").arg(EventFile::kQueuedEvents)))
        << file.error().toStdString();
}

// A reader that opened the pipe and never reads: finish() gives up on it after its patience.
TEST_F(EventFileTest, AReaderThatStopsReadingIsGivenUpOn) {
    const QString path = namedPipe();
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EventFile file;
    QString error;
    ASSERT_TRUE(file.open(path, error)) << error.toStdString();
    // Far more than a pipe holds.
    file.push(gaps(20000));
    file.finish(std::chrono::milliseconds(100));
    EXPECT_GT(file.written(), 0u);
    EXPECT_LT(file.written(), 20000u);
    EXPECT_TRUE(file.error().contains(QStringLiteral("cut short"))) << file.error().toStdString();
    ::close(reader);
}

TEST_F(EventFileTest, AFailedWriteSaysWhyInTheSystemsWords) {
    EventFile file;
    QString error;
    ASSERT_TRUE(file.open(QStringLiteral("/dev/full"), error)) << error.toStdString();
    file.push(gaps(1));
    file.finish(EventFile::kPatience);
    EXPECT_EQ(file.error(), QStringLiteral("cannot write /dev/full: No space left on device"));
}

TEST_F(EventFileTest, AFileThatCannotBeCreatedIsRefusedWithItsNameEscaped) {
    EventFile file;
    QString error;
    EXPECT_FALSE(file.open(dir.filePath(QStringLiteral("no\x1b[2Jne/events.jsonl")), error));
    EXPECT_TRUE(error.contains(QStringLiteral("no\\x1b[2Jne/events.jsonl: No such file or "
                                              "directory")))
        << error.toStdString();
    EXPECT_FALSE(error.contains(QChar(0x1b)));
    EXPECT_FALSE(file.isOpen());
}

} // namespace kdr740::cli::test
