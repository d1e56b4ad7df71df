// The real window against boards that misbehave, as the boards this tool checks may: an
// emulator that stops reading, never answers, hangs up, streams from before the open, a
// status that keeps failing, a failed opening step. Nothing may freeze, be lost or flood.
#include "RunUntil.h"
#include "StartLine.h"
#include "TestPeer.h"
#include "WindowFixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <thread>

using kdr740::device::VirtualBoard;
using kdr740::device::VirtualBoardConfig;
using kdr740::device::test::Bytes;
using kdr740::device::test::TestPeer;
namespace VirtualBoards = kdr740::device::VirtualBoards;

namespace {

const QString kStatusError = QStringLiteral("FT_GetStatus ERROR(2)");
using kdr740::testing::runUntil;
constexpr std::chrono::milliseconds kStallLimit{200};

// Printable bytes only, each shown as itself, so the view can be compared with what was sent.
Bytes printablePattern(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(0x30 + (i * 7 + i / 97) % 79);
    return bytes;
}

QString shownAsText(const Bytes &bytes) {
    return QString::fromLatin1(reinterpret_cast<const char *>(bytes.data()),
                               static_cast<qsizetype>(bytes.size()));
}

} // namespace

class MisbehavingBoardTest : public WindowFixture {
protected:
    // A board behind a socket emulator, and a window whose SET.INF names it. A newline code
    // of 0x80 matches no byte, so received text stays on one line.
    std::shared_ptr<VirtualBoard>
    emulatedBoard(TestPeer &peer, const std::string &serial = "EMU1",
                  std::chrono::milliseconds stallLimit = kStallLimit) {
        auto board =
            boardAndWindow({.serial = serial, .peer = peer.address(), .stallLimit = stallLimit});
        window->ComboBox_kaich->setEditText(QStringLiteral("0x80"));
        window->RadioButton2->setChecked(true);
        return board;
    }

    QString view() const { return window->Memo_rcv->text(); }

    // What follows the start line; empty while there is none.
    QString received() const {
        const qsizetype at = view().indexOf(kStartLine);
        return at < 0 ? QString() : view().mid(at + kStartLine.size());
    }

    void openAndWaitForStart() {
        window->Button_FIFOOpenClick(nullptr);
        ASSERT_EQ(guardStates(), kOpen) << infoLines().join(u'|').toStdString();
        ASSERT_TRUE(startLineShown(*window->Memo_rcv));
    }

    void closeAndExpectReady() {
        window->Button_FIFOCloseClick(nullptr);
        EXPECT_EQ(guardStates(), kReady);
        EXPECT_EQ(window->recvThreadValue(), nullptr);
    }
};

class MisbehavingPeerTest : public MisbehavingBoardTest,
                            public ::testing::WithParamInterface<TestPeer::Kind> {};

TEST_P(MisbehavingPeerTest, PeerThatNeverReadsFailsTheSendAndTheWindowStaysUsable) {
    TestPeer peer(GetParam());
    auto board = emulatedBoard(peer);
    ASSERT_NO_FATAL_FAILURE(openAndWaitForStart());
    ASSERT_TRUE(peer.accept());

    // Each send stops after the stall limit at most; socket buffers take a few MB first.
    window->LabeledEdit_stext->setText(QString(1 << 20, u'w'));
    for (int sends = 0; sends < 2000 && !infoLines().contains(QStringLiteral("FT_Write ERROR"));
         ++sends)
        window->Button_FIFOExamClick(nullptr);
    EXPECT_TRUE(infoLines().contains(QStringLiteral("FT_Write ERROR")));
    EXPECT_TRUE(peer.waitForEnd());
    EXPECT_EQ(guardStates(), kOpen);
    closeAndExpectReady();
    EXPECT_FALSE(board->isOpen());
}

// However slowly the board takes data, or if it takes none, no FIFO SND holds the window
// much longer than the bound on a whole write; the log says how much went. (That the bound
// counts from the start of the write is checked on the device layer, without the window's
// own work in the way.)
TEST_P(MisbehavingPeerTest, SlowOrStalledBoardHoldsTheWindowNoLongerThanTheWriteBound) {
    constexpr std::chrono::milliseconds kBound{1000};
    // Unbounded, the trickling board held each 256 KiB send for about 25 s. The margin is for
    // the window's own work on a loaded machine under a sanitizer.
    constexpr qint64 kLongestHoldMs = 12000;
    for (const bool trickles : {true, false}) {
        SCOPED_TRACE(trickles ? "board that takes 1 KiB every 100 ms" : "board that takes nothing");
        TestPeer peer(GetParam());
        emulatedBoard(peer, "EMU1", kBound);
        ASSERT_NO_FATAL_FAILURE(openAndWaitForStart());
        ASSERT_TRUE(peer.accept());
        std::thread board;
        std::atomic<bool> done{false};
        if (trickles) {
            board = std::thread([&peer, &done] {
                while (!done && peer.receive(1024).size() == 1024)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            });
        }
        // A timer that must keep firing: the longest gap between its ticks is the longest
        // time the UI thread was held.
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer tick;
        tick.setInterval(20);
        QObject::connect(&tick, &QTimer::timeout,
                         [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        window->LabeledEdit_stext->setText(QString(256 << 10, u'w'));
        sinceTick.start();
        tick.start();
        for (int sends = 0; sends < 400 && !infoLines().contains(QStringLiteral("FT_Write ERROR"));
             ++sends) {
            window->Button_FIFOExamClick(nullptr);
            QCoreApplication::processEvents();
        }
        tick.stop();
        longestGap = std::max(longestGap, sinceTick.elapsed());
        const QStringList log = infoLines();
        const qsizetype failed = log.indexOf(QStringLiteral("FT_Write ERROR"));
        ASSERT_GE(failed, 0);
        EXPECT_LE(longestGap, kLongestHoldMs);
        // What went before the bound ran out is said, when anything did.
        const QRegularExpression partial(QStringLiteral("^FT_Write: [1-9][0-9]* of 262144 bytes "
                                                        "went out$"));
        if (trickles || partial.match(log.value(failed + 1)).hasMatch()) {
            EXPECT_TRUE(partial.match(log.value(failed + 1)).hasMatch())
                << log.value(failed + 1).toStdString();
        }
        done = true;
        if (board.joinable())
            board.join();
        EXPECT_TRUE(peer.waitForEnd());
        EXPECT_EQ(guardStates(), kOpen);
        closeAndExpectReady();
        window.reset();
        resetBoards();
    }
}

TEST_P(MisbehavingPeerTest, PeerThatNeverAcceptsFailsTheOpen) {
    TestPeer peer(GetParam());
    auto board = emulatedBoard(peer);
    peer.fillBacklog();
    window->Button_FIFOOpenClick(nullptr);
    const QStringList log = infoLines();
    EXPECT_EQ(log.mid(log.size() - 3),
              (QStringList{"FT_OPEN_BY_SERIAL_NUMBER : NG", "FifoOpen() : NG", ""}));
    EXPECT_EQ(guardStates(), kReady);
    EXPECT_FALSE(board->isOpen());
}

// Everything sent before the hang-up is shown, in order, and only then the error line.
TEST_P(MisbehavingPeerTest, HangUpAfterDataShowsEveryByteBeforeTheErrorLine) {
    for (const std::size_t count :
         {std::size_t{1}, std::size_t{1024}, std::size_t{5000}, std::size_t{4} * 1024 * 1024}) {
        TestPeer peer(GetParam());
        emulatedBoard(peer);
        ASSERT_NO_FATAL_FAILURE(openAndWaitForStart());
        ASSERT_TRUE(peer.accept());
        const Bytes sent = printablePattern(count);
        std::thread board([&] {
            EXPECT_TRUE(peer.send(sent));
            peer.hangUp();
        });
        const QString expected = shownAsText(sent) + u'\n' + kStatusError;
        const qint64 full = kStartLine.size() + expected.size();
        EXPECT_TRUE(runUntil([&] { return window->Memo_rcv->characterCount() >= full; },
                             std::chrono::minutes(1)))
            << count;
        board.join();
        EXPECT_TRUE(received().startsWith(expected))
            << count << " bytes sent, " << received().indexOf(kStatusError) << " shown";
        closeAndExpectReady();
        window.reset();
        resetBoards();
    }
}

// The drain never sees a quiet line, so it gives up after its rounds and shows the stream.
TEST_P(MisbehavingPeerTest, BoardStreamingFromBeforeTheOpenIsStillShown) {
    TestPeer peer(GetParam());
    emulatedBoard(peer);
    std::atomic<bool> streaming{true};
    std::thread board([&] {
        ASSERT_TRUE(peer.accept());
        while (streaming && peer.send(Bytes(26, 'z')))
            std::this_thread::sleep_for(std::chrono::milliseconds(13));
    });
    window->Button_FIFOOpenClick(nullptr);
    // The board thread must be joined below whatever happens here.
    const ::testing::AssertionResult started = startLineShown(*window->Memo_rcv);
    EXPECT_TRUE(started);
    EXPECT_TRUE(view().startsWith(kStartLine));
    EXPECT_TRUE(started && runUntil([&] { return received().contains(u'z'); }));
    closeAndExpectReady();
    streaming = false;
    board.join();
}

INSTANTIATE_TEST_SUITE_P(Peers, MisbehavingPeerTest,
                         ::testing::Values(TestPeer::Kind::Unix, TestPeer::Kind::Tcp),
                         [](const auto &info) { return TestPeer::name(info.param); });

// A status that keeps failing backs off instead of flooding the view, and a status that
// comes back resumes reception.
TEST_F(MisbehavingBoardTest, LastingStatusFailureBacksOffAndRecovers) {
    auto board = boardAndWindow({.serial = "FT1"});
    window->RadioButton2->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(openAndWaitForStart());
    board->setFailing("FT_GetStatus", true);
    ASSERT_TRUE(runUntil([&] { return received().count(kStatusError) >= 3; }));
    // Without a back-off this second brings thousands of lines; with it, a handful.
    const qsizetype before = received().count(kStatusError);
    const std::size_t polls = board->statusPolls();
    QTest::qWait(1000);
    // A worker that did not poll meanwhile would pass the count below unseen.
    ASSERT_TRUE(runUntil([&] { return board->statusPolls() >= polls + 2; }));
    EXPECT_LE(received().count(kStatusError) - before, 10);

    board->setFailing("FT_GetStatus", false);
    board->send({'O', 'K'});
    EXPECT_TRUE(runUntil([&] { return received().endsWith(QStringLiteral("\nOK")); }))
        << received().right(60).toStdString();
    closeAndExpectReady();
}

TEST_F(MisbehavingBoardTest, WorkerThatMeetsAnExceptionSaysSoAndTheSessionCanClose) {
    auto board = boardAndWindow({.serial = "FT1"});
    window->RadioButton2->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(openAndWaitForStart());
    board->setThrowing(true);
    const QString line =
        QStringLiteral("Receive thread ended: virtual board FT1 was told to throw");
    EXPECT_TRUE(runUntil([&] { return received().contains(line); })) << received().toStdString();
    board->setThrowing(false);
    EXPECT_EQ(received().count(line), 1);
    closeAndExpectReady();
    EXPECT_FALSE(board->isOpen());
}

// A chip left open by a failed step is opened again by the next FIFO OPEN, and never
// stranded by the listing or left open after Exit.
TEST_F(MisbehavingBoardTest, FailedStepThenOpenAgainAndExitLeavesNothingOpen) {
    TestPeer peer(TestPeer::Kind::Unix);
    auto first = emulatedBoard(peer, "FT1");
    auto second = VirtualBoards::add({.serial = "FT2"});
    first->setFailing("FT_SetLatencyTimer", true);
    window->Button_FIFOOpenClick(nullptr);
    const QStringList failedTry = infoLines();
    EXPECT_EQ(failedTry.mid(failedTry.size() - 3),
              (QStringList{"FT_SetLatencyTimer : NG", "FifoOpen() : NG", ""}));
    EXPECT_TRUE(first->isOpen());
    ASSERT_TRUE(peer.accept());

    first->setFailing("FT_SetLatencyTimer", false);
    window->Memo->clear();
    first->clearCalls();
    window->Button_FIFOOpenClick(nullptr);
    // The chip left open is let go as a close does it: mode reset, then close.
    const std::vector<std::string> calls = first->calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"FT_SetBitMode(0x00,0x00)", "FT_Close", "FT_OpenEx"}));
    QStringList expected = failedTry.mid(0, failedTry.size() - 3);
    expected << "FT_SetLatencyTimer : OK"
             << "FT_SetUSBParameterse : OK"
             << "FT_SetFlowControl : OK"
             << "FifoOpen() : OK"
             << "";
    EXPECT_EQ(infoLines(), expected);
    EXPECT_EQ(guardStates(), kOpen);
    EXPECT_TRUE(peer.waitForEnd()); // the first connection went with the quiet close
    ASSERT_TRUE(peer.accept());
    closeAndExpectReady();
    EXPECT_TRUE(peer.waitForEnd());

    // Left open again; the listing of the other board must not take the session's handle.
    first->setFailing("FT_SetFlowControl", true);
    window->Button_FIFOOpenClick(nullptr);
    ASSERT_TRUE(first->isOpen());
    ASSERT_TRUE(peer.accept());
    window->Memo->clear();
    window->Button_EXITClick(nullptr);
    EXPECT_EQ(infoLines(), (QStringList{"Mode Reset : OK", "FifoClose() : OK", ""}));
    EXPECT_FALSE(first->isOpen());
    EXPECT_FALSE(second->isOpen());
    EXPECT_TRUE(peer.waitForEnd());
}
