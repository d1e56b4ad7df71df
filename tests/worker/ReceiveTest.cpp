// The receive worker in a real window against virtual boards: drain, passes, hand-over,
// stop.
#include "Deadline.h"
#include "KeepSending.h"
#include "RunUntil.h"
#include "StartLine.h"
#include "WindowFixture.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>

using kdr740::device::VirtualBoard;
using kdr740::device::VirtualBoardConfig;

namespace {
using kdr740::testing::Deadline;
using kdr740::testing::kWaitMs;
using kdr740::testing::runUntil;
using kdr740::testing::waitUntil;
// Passes enough for the worker to have done what a test then checks it did not do.
constexpr std::size_t kPasses = 5;

std::vector<std::uint8_t> bytesOf(const char *text) {
    return std::vector<std::uint8_t>(text, text + std::strlen(text));
}

} // namespace

class ReceiveTest : public WindowFixture {
protected:
    // Opens a session on a loopback board and waits until the worker shows its start line.
    void startSession(VirtualBoardConfig config = {}, const QString &newlineCode = "0x0a") {
        board = boardAndWindow(std::move(config));
        window->ComboBox_kaich->setEditText(newlineCode);
        window->RadioButton2->setChecked(true);
        window->Button_FIFOOpenClick(nullptr);
        ASSERT_EQ(guardStates(), kOpen);
        ASSERT_TRUE(startLineShown(*window->Memo_rcv));
    }

    QString view() const { return window->Memo_rcv->text(); }

    // What follows the start line.
    QString received() const { return view().mid(view().indexOf(kStartLine) + kStartLine.size()); }

    bool waitReceived(const QString &expected) {
        return QTest::qWaitFor([&] { return received() == expected; }, kWaitMs);
    }

    bool paused() const { return view().contains(TForm2::kReceptionPausedLine); }

    // Serves hand-overs until the board has seen `count` more status polls, so the worker has
    // had that many passes or drain cycles.
    bool waitForPolls(std::size_t count) {
        const std::size_t until = board->statusPolls() + count;
        return QTest::qWaitFor([&] { return board->statusPolls() >= until; }, kWaitMs);
    }

    std::shared_ptr<VirtualBoard> board;
};

// The operator's start line, spelt as the form has always shown it: the other tests compare
// with the code's own constant, so this one pins its text.
TEST_F(ReceiveTest, TheStartLineIsAsItHasAlwaysBeen) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    EXPECT_TRUE(view().startsWith(QStringLiteral("Start recive thred..\n")))
        << view().toStdString();
}

TEST_F(ReceiveTest, ShowsBytesAsTextWithLineBreaksAtTheCode) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    board->send({0x41, 0x0A, 0x42, 0x20, 0x2F, 0x7E, 0x7F, 0x80, 0xFF, 0x2E, 0x00});
    EXPECT_TRUE(waitReceived(QStringLiteral("A.\nB./~\x7f....")));
    EXPECT_EQ(window->newlineCodeValue(), 10);
}

TEST_F(ReceiveTest, HexToggledMidStreamChangesOnlyLaterBytes) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    board->send(bytesOf("AB"));
    ASSERT_TRUE(waitReceived(QStringLiteral("AB")));
    window->CheckBox_hex->setChecked(true);
    board->send({0x41, 0x0A, 0xFF});
    ASSERT_TRUE(waitReceived(QStringLiteral("AB41 a \nff ")));
    window->CheckBox_hex->setChecked(false);
    board->send(bytesOf("C"));
    EXPECT_TRUE(waitReceived(QStringLiteral("AB41 a \nff C")));
}

TEST_F(ReceiveTest, NegativeNewlineCodeNeverBreaks) {
    ASSERT_NO_FATAL_FAILURE(startSession({}, QStringLiteral("255")));
    board->send({0xFF, 0x0A, 0x80});
    EXPECT_TRUE(waitReceived(QStringLiteral("...")));
}

TEST_F(ReceiveTest, EachPassShowsAtMost1024BytesAndRefreshesOnce) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    QObject scope;
    QList<qsizetype> shownAtRefresh;
    QObject::connect(window->Memo_rcv, &RecvView::refreshed, &scope,
                     [&] { shownAtRefresh << received().size(); });
    // Nothing arrives: passes hand nothing over, not even a refresh.
    ASSERT_TRUE(waitForPolls(kPasses));
    EXPECT_TRUE(shownAtRefresh.isEmpty());

    // Queued in one go, so the first pass finds all 1500.
    board->send(std::vector<std::uint8_t>(1500, 'x'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received().size() == 1500; }, kWaitMs));
    EXPECT_EQ(shownAtRefresh, (QList<qsizetype>{1024, 1500}));
}

TEST_F(ReceiveTest, BytesSentDuringTheDrainAreNeverShown) {
    board = boardAndWindow();
    window->RadioButton2->setChecked(true);
    // Gaps far shorter than the drain's wait.
    KeepSending sender(*board, bytesOf("z"), std::chrono::milliseconds(2), LONG_MAX);
    window->Button_FIFOOpenClick(nullptr);
    ASSERT_EQ(guardStates(), kOpen);
    // Drain cycles that each found data: nothing shows, not even the start line.
    ASSERT_TRUE(waitForPolls(3));
    EXPECT_TRUE(window->Memo_rcv->isEmpty()) << view().left(100).toStdString();
    sender.stop();
    ASSERT_TRUE(startLineShown(*window->Memo_rcv));
    // Passes after the drain: nothing it discarded comes back.
    ASSERT_TRUE(waitForPolls(kPasses));
    EXPECT_EQ(view(), kStartLine);
}

TEST_F(ReceiveTest, CloseEndsAWorkerStuckInTheDrain) {
    board = boardAndWindow();
    window->RadioButton2->setChecked(true);
    // Gaps far shorter than the drain's wait.
    KeepSending sender(*board, bytesOf("z"), std::chrono::milliseconds(2), LONG_MAX);
    window->Button_FIFOOpenClick(nullptr);
    // Two drain cycles found data: left alone, the drain would go on until its last round.
    ASSERT_TRUE(waitForPolls(2));
    const std::size_t cyclesBeforeClose = board->statusPolls();
    window->Button_FIFOCloseClick(nullptr);
    sender.stop();
    // The cycle under way ends the drain, and no pass follows; one more cycle only if the
    // next had just begun.
    EXPECT_LE(board->statusPolls(), cyclesBeforeClose + 1) << "the drain went on after the stop";
    EXPECT_EQ(window->recvThreadValue(), nullptr);
    EXPECT_FALSE(board->isOpen());
    EXPECT_EQ(guardStates(), kReady);
    EXPECT_FALSE(view().contains(u'z'));
}

TEST_F(ReceiveTest, StatusAndReadFailuresShowTheirLinesAndNothingElse) {
    // The drain's status failure comes above the start line, then every pass fails too.
    board = boardAndWindow({.serial = "FT1", .failing = {"FT_GetStatus"}});
    window->RadioButton2->setChecked(true);
    window->Button_FIFOOpenClick(nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view().count(QStringLiteral("FT_GetStatus ERROR(2)")) >= 3; }, kWaitMs));
    EXPECT_TRUE(view().startsWith(QStringLiteral("FT_GetStatus ERROR(1)\n") + kStartLine +
                                  QStringLiteral("FT_GetStatus ERROR(2)\n")));
    window->Button_FIFOCloseClick(nullptr);

    window->Memo_rcv->clear();
    board->setFailing("FT_GetStatus", false);
    board->setFailing("FT_Read", true);
    window->Button_FIFOOpenClick(nullptr);
    ASSERT_TRUE(startLineShown(*window->Memo_rcv));
    ASSERT_EQ(view(), kStartLine);
    board->send(bytesOf("AB"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received().startsWith("FT_Read ERROR\n"); }, kWaitMs));
    const QString shown = received();
    EXPECT_EQ(shown.count(QStringLiteral("FT_Read ERROR\n")) * 14, shown.size());
}

TEST_F(ReceiveTest, PiecesGoAtTheEndWhateverTheOperatorDoes) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    window->show();
    window->Memo_rcv->setCursorPosition(0);
    QTest::keyClicks(window->Memo_rcv, QStringLiteral("typed"));
    window->Memo_rcv->select(0, 3);
    board->send(bytesOf("AB"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().endsWith(u"AB"); }, kWaitMs));
    EXPECT_EQ(view(), QStringLiteral("typed") + kStartLine + QStringLiteral("AB"));
    EXPECT_FALSE(window->Memo_rcv->hasSelection());
    EXPECT_EQ(window->Memo_rcv->cursorPosition(), view().size());
}

TEST_F(ReceiveTest, MemoClearDuringReceptionStartsTheViewAfresh) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    board->send(bytesOf("AB"));
    ASSERT_TRUE(waitReceived(QStringLiteral("AB")));
    window->Button_MemoClearClick(nullptr);
    board->send(bytesOf("CD"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view() == QStringLiteral("CD"); }, kWaitMs));
    window->RecvOut(QStringLiteral("line"));
    EXPECT_EQ(view(), QStringLiteral("CD\nline"));
}

TEST_F(ReceiveTest, StopDuringAPassShowsTheWholeBlock) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    QObject scope;
    QList<qsizetype> shownAtRefresh;
    QObject::connect(window->Memo_rcv, &RecvView::refreshed, &scope,
                     [&] { shownAtRefresh << received().size(); });
    // Queued at once. With the UI thread held, the worker reads one block and waits on its
    // hand-over, the rest still queued: the stop comes in the middle of that pass.
    board->send(std::vector<std::uint8_t>(3000, 'y'));
    // Without serving the UI thread, so the worker's hand-overs stay pending.
    ASSERT_TRUE(waitUntil([&] { return board->queued() == 3000 - 1024; }))
        << board->queued() << " bytes queued";
    window->Button_FIFOCloseClick(nullptr);
    // The block in flight is shown whole, its refresh comes after it, and the worker ends
    // before another pass.
    EXPECT_EQ(received().size(), 1024);
    EXPECT_EQ(received().count(u'y'), received().size());
    EXPECT_EQ(shownAtRefresh, QList<qsizetype>{1024});
    EXPECT_EQ(window->recvThreadValue(), nullptr);
}

TEST_F(ReceiveTest, SecondCloseDuringAStopLeavesTheWorkerToTheFirst) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    window->Memo->clear();
    // Queued clicks that the stop's one round of pending events serves.
    QMetaObject::invokeMethod(
        window.get(), [&] { window->Button_FIFOClose->click(); }, Qt::QueuedConnection);
    window->Button_FIFOClose->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(infoLines(), (QStringList{"Mode Reset : OK", "FifoClose() : OK", ""}));
    EXPECT_EQ(guardStates(), kReady);
    EXPECT_EQ(window->recvThreadValue(), nullptr);
    EXPECT_FALSE(board->isOpen());
}

TEST_F(ReceiveTest, ExitDuringACloseRunsAfterIt) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    window->Memo->clear();
    QMetaObject::invokeMethod(
        window.get(), [&] { window->Button_EXIT->click(); }, Qt::QueuedConnection);
    window->Button_FIFOClose->click();
    EXPECT_EQ(infoLines(), (QStringList{"Mode Reset : OK", "FifoClose() : OK", "Mode Reset : NG",
                                        "FifoClose() : NG", ""}));
    EXPECT_TRUE(window->exitDone());
    EXPECT_FALSE(board->isOpen());
}

TEST_F(ReceiveTest, PeerHangUpShowsStatusErrors) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    board->hangUp();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return received().startsWith(QStringLiteral("FT_GetStatus ERROR(2)\n")); }, kWaitMs));
    window->Button_FIFOCloseClick(nullptr);
    EXPECT_EQ(guardStates(), kReady);
}

TEST_F(ReceiveTest, WindowDestroyedWithAWorkerRunningStopsItFirst) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    // What goes, in order. A thread object may only be deleted once its thread has ended, so
    // the worker going marks its end; the watch below reads the list from its own thread.
    std::mutex mutex;
    std::vector<std::string> gone;
    auto note = [&](const char *what) {
        std::lock_guard lock(mutex);
        gone.push_back(what);
    };
    auto goneSoFar = [&] {
        std::lock_guard lock(mutex);
        std::string text = "gone so far:";
        for (const std::string &what : gone)
            text += " " + what + ";";
        return text;
    };
    QObject::connect(window->recvThreadValue(), &QObject::destroyed, [&] { note("worker"); });
    QObject::connect(window->Memo_rcv, &QObject::destroyed, [&] { note("received-data view"); });
    QObject::connect(window->Memo, &QObject::destroyed, [&] { note("information view"); });
    // Blocks still coming, so the worker is busy handing over when the window goes.
    board->send(std::vector<std::uint8_t>(5000, 'q'));
    {
        // A view that goes under a running worker can leave it waiting for ever.
        Deadline deadline("destroying the window", goneSoFar);
        window.reset();
    }
    const std::string order = goneSoFar();
    EXPECT_TRUE(order.starts_with("gone so far: worker;")) << order;
    EXPECT_NE(order.find("received-data view;"), std::string::npos) << order;
    EXPECT_NE(order.find("information view;"), std::string::npos) << order;
    EXPECT_TRUE(board->isOpen()); // only Exit or FIFO CLOSE close the device
}

TEST_F(ReceiveTest, FullViewPausesReceptionUntilMemoClearWithoutLoss) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    // One character short of the limit, the next block is still shown.
    window->setRecvViewLimit(window->Memo_rcv->characterCount() + 1);
    board->send(std::vector<std::uint8_t>(40, 'a'));
    ASSERT_TRUE(runUntil([&] { return received() == QString(40, u'a') || paused(); }));
    ASSERT_FALSE(paused()) << "paused one character short of the limit";

    // At the limit, the next block is held: the worker waits on it, the board keeps the rest.
    window->setRecvViewLimit(window->Memo_rcv->characterCount());
    board->send(std::vector<std::uint8_t>(40, 'b'));
    ASSERT_TRUE(runUntil([&] { return paused() || view().contains(u'b'); }));
    ASSERT_FALSE(view().contains(u'b')) << "a block shown with the view at its limit";
    board->send(std::vector<std::uint8_t>(40, 'c'));
    EXPECT_EQ(board->queued(), 40u);
    EXPECT_EQ(view().count(TForm2::kReceptionPausedLine), 1);

    // Memo Clear lets the held block through first, then what the board kept.
    window->Button_MemoClearClick(nullptr);
    EXPECT_TRUE(runUntil([&] { return view().contains(u'c'); }));
    EXPECT_EQ(view(), QString(40, u'b') + QString(40, u'c'));

    // A held block never holds up the end of the session.
    board->send(std::vector<std::uint8_t>(40, 'd'));
    ASSERT_TRUE(runUntil([&] { return paused(); }));
    window->Button_FIFOCloseClick(nullptr);
    EXPECT_EQ(window->recvThreadValue(), nullptr);
    EXPECT_EQ(guardStates(), kReady);
    EXPECT_TRUE(view().endsWith(QString(40, u'd')));
}

TEST_F(ReceiveTest, FullViewAlsoBoundsLastingErrorLines) {
    ASSERT_NO_FATAL_FAILURE(startSession());
    window->setRecvViewLimit(200);
    board->setFailing("FT_GetStatus", true);
    ASSERT_TRUE(runUntil([&] { return paused() || view().size() >= 300; }));
    EXPECT_TRUE(paused());
    EXPECT_LT(view().size(), 300);
    // The worker waits on its held line and makes no further pass; the stop lets that line
    // through and ends the worker before another.
    const QString shown = view();
    const std::size_t polls = board->statusPolls();
    window->Button_FIFOCloseClick(nullptr);
    EXPECT_EQ(view(), shown + QStringLiteral("FT_GetStatus ERROR(2)\n"));
    EXPECT_EQ(board->statusPolls(), polls);
}
