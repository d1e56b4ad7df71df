// Capture to a file in the real window on virtual boards: the file holds exactly the bytes the
// worker read between start and stop, raw, whatever the view's mode, contiguous with what the
// view shows; FIFO CLOSE and Exit end a capture; a failed write stops it with a message and a
// log line while reception goes on; a disk slower than the board loses nothing.
#include "FileCapture.h"
#include "ContextMenu.h"
#include "RecvFormat.h"
#include "RunUntil.h"
#include "StartLine.h"
#include "ViewSaver.h"
#include "WindowFixture.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using kdr740::FileCapture;
using kdr740::ViewSaver;
using kdr740::WriteStep;
using kdr740::device::VirtualBoard;

namespace {

using kdr740::testing::runUntil;
using kdr740::testing::waitUntil;
using Bytes = std::vector<std::uint8_t>;

// Every byte value, `rounds` times.
Bytes everyByteValue(int rounds) {
    Bytes bytes;
    for (int r = 0; r < rounds; ++r)
        for (int b = 0; b < 256; ++b)
            bytes.push_back(std::uint8_t(b));
    return bytes;
}

// A stream that never repeats within a test: 32-bit counters, least significant byte first.
Bytes counters(std::uint32_t from, std::size_t count) {
    Bytes bytes;
    for (std::uint32_t n = from; n < from + count; ++n)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(std::uint8_t(n >> shift));
    return bytes;
}

QString shownAs(const Bytes &bytes, bool hex, std::int8_t newlineCode) {
    QString text;
    formatReceived(text, bytes.data(), qsizetype(bytes.size()), hex, newlineCode);
    return text;
}

// Hex text as the view shows it ("%x " a byte), back to the bytes.
Bytes fromHex(const QString &text) {
    Bytes bytes;
    for (const QString &piece : text.split(u' ', Qt::SkipEmptyParts))
        bytes.push_back(std::uint8_t(piece.trimmed().toUInt(nullptr, 16)));
    return bytes;
}

Bytes contentOf(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    return Bytes(all.begin(), all.end());
}

// A board streaming counters from a thread of its own, a block a millisecond at most, until
// stopped or `giveUpAfter` has passed.
class CounterBoard {
public:
    explicit CounterBoard(VirtualBoard &board,
                          std::chrono::seconds giveUpAfter = std::chrono::seconds(20))
        : thread_([this, &board, giveUpAfter] {
              const auto end = std::chrono::steady_clock::now() + giveUpAfter;
              std::uint32_t next = 0;
              while (sending_ && std::chrono::steady_clock::now() < end) {
                  board.send(counters(next, kCountersPerBlock));
                  next += kCountersPerBlock;
                  sent_ = std::size_t(next) * 4;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~CounterBoard() { stop(); }
    // Bytes sent in all; final once stopped.
    std::size_t stop() {
        sending_ = false;
        if (thread_.joinable())
            thread_.join();
        return sent_;
    }

private:
    static constexpr std::uint32_t kCountersPerBlock = 1024;
    std::atomic<bool> sending_{true};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

} // namespace

class FileCaptureTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_TRUE(out_.isValid());
        ViewSaver::forgetLastFolder();
        previousAsker_ = ViewSaver::setPathAsker([this](QWidget *, const QString &suggested) {
            suggested_ << suggested;
            return answer_;
        });
    }
    void TearDown() override {
        ViewSaver::setPathAsker(previousAsker_);
        WindowFixture::TearDown();
    }

    // A session on a loopback board, its worker showing its start line.
    void startSession(const QString &newlineCode = QStringLiteral("0x0a"), bool hex = false) {
        board = boardAndWindow();
        window->ComboBox_kaich->setEditText(newlineCode);
        window->CheckBox_hex->setChecked(hex);
        window->RadioButton2->setChecked(true);
        window->Button_FIFOOpenClick(nullptr);
        ASSERT_EQ(guardStates(), kOpen);
        ASSERT_TRUE(startLineShown(*window->Memo_rcv));
    }

    FileCapture *capture() const { return window->fileCapture(); }

    // Starts a capture through the view's context menu, into `path`.
    QStringList captureThroughMenu(const QString &path) {
        answer_ = path;
        return pickFromContextMenu(window->Memo_rcv->viewport(),
                                   QStringLiteral("Capture to File..."));
    }

    QString received() const {
        const QString text = window->Memo_rcv->text();
        return text.mid(text.indexOf(kStartLine) + kStartLine.size());
    }

    // The information view's lines about captures.
    QStringList captureLines() const { return infoLines().filter(QStringLiteral("CAPTURE")); }

    QString lastCaptureLine() const {
        const QStringList lines = captureLines();
        return lines.isEmpty() ? QString() : lines.last();
    }

    bool waitEnded() {
        return runUntil([&] { return !capture()->busy(); });
    }

    QString target(const QString &name = QStringLiteral("capture.bin")) const {
        return out_.filePath(name);
    }

    std::shared_ptr<VirtualBoard> board;
    QTemporaryDir out_;
    QString answer_;
    QStringList suggested_;

private:
    ViewSaver::AskPath previousAsker_;
};

TEST_F(FileCaptureTest, EveryByteValueGoesRawToTheFileInTextAndHex) {
    enum class End { StopCapture, FifoClose, Exit };
    struct Case {
        const char *name;
        bool hex;
        End end;
    };
    const Case cases[] = {
        {"text, Stop Capture", false, End::StopCapture},
        {"hex, Stop Capture", true, End::StopCapture},
        {"text, FIFO CLOSE", false, End::FifoClose},
        {"hex, FIFO CLOSE", true, End::FifoClose},
        {"text, Exit", false, End::Exit},
        {"hex, Exit", true, End::Exit},
    };
    const Bytes bytes = everyByteValue(16);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startSession(QStringLiteral("0x0a"), c.hex));
        const QString path = target(QStringLiteral("case%1.bin").arg(n++));
        const QStringList offered = captureThroughMenu(path);
        EXPECT_TRUE(offered.contains("Save As...") && offered.contains("Capture to File..."))
            << offered.join(u',').toStdString();
        ASSERT_TRUE(capture()->running());
        EXPECT_EQ(lastCaptureLine(), "CAPTURE START: " + path + " (0 bytes)");

        board->send(bytes);
        ASSERT_TRUE(runUntil([&] { return received() == shownAs(bytes, c.hex, 0x0a); }))
            << received().left(200).toStdString();

        switch (c.end) {
        case End::StopCapture:
            EXPECT_TRUE(pickFromContextMenu(window->Memo_rcv->viewport(), "Stop Capture")
                            .contains("Stop Capture"));
            break;
        case End::FifoClose:
            window->Button_FIFOCloseClick(nullptr);
            EXPECT_EQ(guardStates(), kReady);
            break;
        case End::Exit:
            window->Button_EXITClick(nullptr);
            EXPECT_TRUE(window->exitDone());
            // Ending the window completes the file.
            window.reset();
            EXPECT_TRUE(contentOf(path) == bytes) << "the file is not the bytes received";
            continue;
        }
        ASSERT_TRUE(waitEnded());
        EXPECT_EQ(lastCaptureLine(), "CAPTURE STOP: " + path + " (4096 bytes)");
        EXPECT_EQ(captureLines().size(), 2);
        EXPECT_TRUE(contentOf(path) == bytes) << "the file is not the bytes received";
        // The entry offers a new capture again.
        EXPECT_TRUE(pickFromContextMenu(window->Memo_rcv->viewport(), QString())
                        .contains("Capture to File..."));
        if (c.end == End::StopCapture)
            window->Button_FIFOCloseClick(nullptr);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    // The dialog started in the current folder, then where the last file went.
    ASSERT_EQ(suggested_.size(), std::size(cases));
    EXPECT_EQ(QFileInfo(suggested_[0]).absolutePath(), QDir::currentPath());
    EXPECT_TRUE(QFileInfo(suggested_[0]).fileName().startsWith("capture-"));
    EXPECT_TRUE(suggested_[0].endsWith(".bin"));
    EXPECT_EQ(QFileInfo(suggested_[1]).absolutePath(), out_.path());
}

// A session without a capture logs exactly as before; a cancelled dialog starts nothing.
TEST_F(FileCaptureTest, NoCaptureNoLine) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    answer_.clear();
    captureThroughMenu(QString());
    EXPECT_FALSE(capture()->busy());
    board->send(everyByteValue(1));
    ASSERT_TRUE(runUntil([&] { return received() == shownAs(everyByteValue(1), false, 0x0a); }));
    window->Button_FIFOCloseClick(nullptr);
    EXPECT_TRUE(captureLines().isEmpty()) << infoLines().join(u'\n').toStdString();
    EXPECT_TRUE(QDir(out_.path()).isEmpty());
}

// Armed before FIFO OPEN, a capture holds the session from its first received byte.
TEST_F(FileCaptureTest, ACaptureStartedBeforeTheSessionHoldsItAll) {
    board = boardAndWindow();
    ASSERT_TRUE(capture()->startTo(target()));
    window->ComboBox_kaich->setEditText(QStringLiteral("0x0a"));
    window->RadioButton2->setChecked(true);
    window->Button_FIFOOpenClick(nullptr);
    ASSERT_TRUE(startLineShown(*window->Memo_rcv));
    const Bytes bytes = everyByteValue(4);
    board->send(bytes);
    ASSERT_TRUE(runUntil([&] { return received() == shownAs(bytes, false, 0x0a); }));
    window->Button_FIFOCloseClick(nullptr);
    ASSERT_TRUE(waitEnded());
    EXPECT_TRUE(contentOf(target()) == bytes) << "the file is not the session's bytes";
    EXPECT_EQ(captureLines(), (QStringList{"CAPTURE START: " + target() + " (0 bytes)",
                                           "CAPTURE STOP: " + target() + " (1024 bytes)"}));
}

// Started and stopped while the board streams: the file holds exactly the bytes between, a run
// of what the view shows, neither its start nor its end.
TEST_F(FileCaptureTest, StartAndStopMidStream) {
    // Hex without line breaks shows every byte, so the view can be read back.
    ASSERT_NO_FATAL_FAILURE(startSession(QStringLiteral("255"), true));
    RecvView *view = window->Memo_rcv;
    CounterBoard streaming(*board);
    const qint64 kMark = 3 * (64 << 10);
    ASSERT_TRUE(runUntil([&] { return view->characterCount() >= kMark; }));
    ASSERT_TRUE(capture()->startTo(target()));
    ASSERT_TRUE(runUntil([&] { return capture()->writer()->bytesTaken() >= (64 << 10); }));
    capture()->stop();
    const qint64 atStop = view->characterCount();
    ASSERT_TRUE(runUntil([&] { return view->characterCount() >= atStop + kMark; }))
        << "reception stopped with the capture";
    const std::size_t sent = streaming.stop();
    const Bytes stream = counters(0, sent / 4);
    const qsizetype expected = shownAs(stream, true, -1).size();
    ASSERT_TRUE(runUntil([&] { return view->characterCount() == kStartLine.size() + expected; }));
    ASSERT_TRUE(waitEnded());

    const Bytes shown = fromHex(received());
    ASSERT_TRUE(shown == stream) << "the view lost or altered bytes";
    const Bytes file = contentOf(target());
    ASSERT_GE(file.size(), std::size_t(64 << 10));
    EXPECT_EQ(lastCaptureLine(),
              QStringLiteral("CAPTURE STOP: %1 (%2 bytes)").arg(target()).arg(file.size()));
    const auto at = std::search(shown.begin(), shown.end(), file.begin(), file.end());
    ASSERT_NE(at, shown.end()) << "the file is not a run of what the view shows";
    EXPECT_GT(at - shown.begin(), 0);
    EXPECT_LT(std::size_t(at - shown.begin()) + file.size(), shown.size());
    window->Button_FIFOCloseClick(nullptr);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// A write that fails stops the capture with a message and its log line; the file keeps what
// was written before; the view goes on showing every byte.
TEST_F(FileCaptureTest, AFailedWriteStopsTheCaptureAndReceptionGoesOn) {
    enum class Fault { Injected, FolderRemoved };
    struct Case {
        const char *name;
        Fault fault;
        int error;
        QString reason;
    };
    const Case cases[] = {
        {"disk full half-way", Fault::Injected, ENOSPC, "the disk is full"},
        {"I/O error half-way", Fault::Injected, EIO, QString::fromLocal8Bit(strerror(EIO))},
        {"the folder removed", Fault::FolderRemoved, ENOENT,
         "the file was deleted, or its folder removed"},
    };
    const Bytes first = counters(0, 32 << 10);
    const Bytes second = counters(32 << 10, 32 << 10);
    const qint64 half = qint64(first.size());
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        ASSERT_NO_FATAL_FAILURE(startSession(QStringLiteral("255"), true));
        const QString folder = out_.filePath(QString::number(n++));
        ASSERT_TRUE(QDir().mkdir(folder));
        const QString path = folder + QStringLiteral("/capture.bin");
        // Small pieces, so the failure comes half-way.
        capture()->setBufferBytes(16 << 10);
        if (c.fault == Fault::Injected)
            capture()->setStepHook([&, c](WriteStep step, qint64 written) {
                return step == WriteStep::Write && written >= half ? c.error : 0;
            });
        ASSERT_TRUE(capture()->startTo(path));

        board->send(first);
        ASSERT_TRUE(runUntil([&] { return capture()->writer()->bytesWritten() >= first.size(); }));
        if (c.fault == Fault::FolderRemoved) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
        board->send(second);
        ASSERT_TRUE(waitEnded());
        Bytes all = first;
        all.insert(all.end(), second.begin(), second.end());
        const qsizetype expected = kStartLine.size() + shownAs(all, true, -1).size();
        EXPECT_TRUE(runUntil([&] { return window->Memo_rcv->characterCount() == expected; }));
        EXPECT_TRUE(fromHex(received()) == all) << "the view lost bytes";

        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(path) && errors[0].contains(c.reason))
            << errors[0].toStdString();
        const QString logged = lastCaptureLine();
        EXPECT_TRUE(logged.startsWith("CAPTURE NG: " + path + " (") && logged.endsWith(c.reason))
            << logged.toStdString();
        if (c.fault == Fault::Injected) {
            const Bytes file = contentOf(path);
            EXPECT_EQ(file.size(), first.size()) << "not every byte before the failure is there";
            EXPECT_TRUE(file == Bytes(all.begin(), all.begin() + qsizetype(file.size())));
            EXPECT_EQ(logged, QStringLiteral("CAPTURE NG: %1 (%2 bytes): %3")
                                  .arg(path)
                                  .arg(file.size())
                                  .arg(c.reason));
        }
        EXPECT_TRUE(pickFromContextMenu(window->Memo_rcv->viewport(), QString())
                        .contains("Capture to File..."));
        window->Button_FIFOCloseClick(nullptr);
    }
}

// The disk keeps its first write back until the worker has had to wait for room: the worker is
// held back, as by a full view, and neither the file nor the view loses a byte.
TEST_F(FileCaptureTest, ADiskSlowerThanTheBoardLosesNothing) {
    ASSERT_NO_FATAL_FAILURE(startSession(QStringLiteral("255"), true));
    capture()->setBufferBytes(4096);
    std::atomic<bool> first{true};
    // Set once started: the writing thread may call the hook before startTo() returns.
    std::atomic<const kdr740::CaptureWriter *> writer{nullptr};
    capture()->setStepHook([&](WriteStep step, qint64) {
        if (step != WriteStep::Write)
            return 0;
        if (first.exchange(false)) {
            waitUntil([&] { return writer && writer.load()->timesHeldBack() > 0; });
        } else {
            // A disk a little slower than this board.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return 0;
    });
    ASSERT_TRUE(capture()->startTo(target()));
    writer = capture()->writer();
    const Bytes bytes = counters(0, 64 << 10);
    board->send(bytes);
    const qsizetype expected = kStartLine.size() + shownAs(bytes, true, -1).size();
    ASSERT_TRUE(runUntil([&] { return window->Memo_rcv->characterCount() == expected; }));
    EXPECT_GT(capture()->writer()->timesHeldBack(), 0u);
    window->Button_FIFOCloseClick(nullptr);
    ASSERT_TRUE(waitEnded());
    EXPECT_TRUE(fromHex(received()) == bytes) << "the view lost bytes";
    EXPECT_TRUE(contentOf(target()) == bytes) << "the file lost bytes";
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// Exit during a capture into a pipe whose reader stopped: the window goes, the program is not
// kept alive by the reader, and what the pipe took is kept in order.
TEST_F(FileCaptureTest, ExitGivesUpOnAPipeReaderThatStopped) {
    ASSERT_NO_FATAL_FAILURE(startSession(QStringLiteral("255")));
    capture()->setBufferBytes(4096);
    const QString pipe = target(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(capture()->startTo(pipe));
    const Bytes bytes = counters(0, 64 << 10);
    board->send(bytes);
    ASSERT_TRUE(runUntil([&] { return capture()->writer()->timesHeldBack() > 0; }));
    window->Button_EXITClick(nullptr);
    window.reset();
    Bytes got(bytes.size());
    const ssize_t n = ::read(reader, got.data(), got.size());
    ASSERT_GT(n, 0);
    got.resize(std::size_t(n));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
    ::close(reader);
}
