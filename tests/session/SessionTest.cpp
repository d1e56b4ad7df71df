// The device session without a window: sequences of actions against the states it passes
// through and the lines it logs, on virtual boards.
#include "Session.h"
#include "DeviceList.h"
#include "Ftrecv1.h"
#include "QtPrinters.h"
#include "Wait.h"
#include "virtual/VirtualBoards.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using kdr740::Session;
using kdr740::SessionEvent;
using kdr740::SessionState;
using kdr740::device::VirtualBoard;
namespace VirtualBoards = kdr740::device::VirtualBoards;

namespace {

using kdr740::testing::kWaitMs;

// Stands in for the view. The test sets `isFull` by hand, so fullness has nothing to do with how
// much has arrived, and a test can fill or clear the view at an exact point in the sequence.
class RecordingSink : public kdr740::ReceivedDataSink {
public:
    void showLine(const QString &line) override { lines << line; }
    // Blocks are joined end to end, so the tests check the byte stream and do not depend on how
    // the worker cut it into blocks.
    void showBlock(const std::uint8_t *bytes, std::uint32_t count) override {
        received.append(reinterpret_cast<const char *>(bytes), count);
    }
    bool full() const override { return isFull; }

    QStringList lines;
    QByteArray received;
    bool isFull = false;
};

// The steps a test takes, as a window's handlers take them.
enum class Action {
    Open,
    // Needed before a step that counts on a running worker. Leave it out after an open that fails:
    // no start line comes then, and the wait would run out.
    WaitForStart,
    Close,
    // A close, with a second close queued so that the stop's own round of events serves it.
    CloseWithCloseDuringStop,
    // A close, with an Exit queued likewise.
    CloseWithExitDuringStop,
    Exit,
    // The chip's layer throws: the worker ends by itself, the session stays open.
    WorkerEndsByItself,
    // The board's injected failures end.
    BoardMends,
};

// The kinds of events in order, one letter each: L listing, S step, E EEPROM note,
// + reception started, - ended, ! failed, H held, R resumed, W sent, N send refused.
std::string kindsOf(const std::vector<SessionEvent::Kind> &events) {
    // The kind's numeric value indexes the string, so the letters must stand in the order of the
    // enumerators: value 0 gives L, value 9 gives N. A kind added to the enum needs its letter at
    // the same place, or every later one is misread.
    std::string letters;
    for (SessionEvent::Kind kind : events)
        letters += "LSE+HR!-WN"[static_cast<int>(kind)];
    return letters;
}

// Boards and the device list are shared by the whole process, so the fixture clears them before
// and after each test. A test calls `start()` first, then drives the session through `run()` and
// compares what `sink`, `log`, `states` and `events` have recorded.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { resetBoards(); }
    void TearDown() override {
        // The session goes first, while the board and the device list it works with still exist.
        session.reset();
        resetBoards();
    }
    static void resetBoards() {
        kdr740::device::DeviceList::instance().closeAll();
        VirtualBoards::clear();
    }

    // Whatever serial the config carries is replaced by FT1, the one `Action::Open` asks for. The
    // signals are connected before any action runs, so the very first state, Opening, is recorded
    // too.
    void start(kdr740::device::VirtualBoardConfig config = {}) {
        config.serial = "FT1";
        board = VirtualBoards::add(config);
        session = std::make_unique<Session>(sink, taps);
        // No context object is given, so these connections last as long as the session, which is
        // destroyed while the fixture they capture still stands.
        QObject::connect(session.get(), &Session::happened, [this](const SessionEvent &event) {
            // Recorded before the filter below, so a listing appears as L in the event string
            // although its lines are missing from `log`.
            events.push_back(event.kind);
            // The device listing is the open's own business; the sequences check the rest.
            if (event.kind != SessionEvent::Kind::Listing)
                log << kdr740::informationLines(event);
        });
        // An Exit asked for during a stop comes back here once the stop is over and goes through
        // `exit()` a second time.
        QObject::connect(session.get(), &Session::exitDue, [this] { exit(); });
        QObject::connect(session.get(), &Session::stateChanged,
                         [this](SessionState state) { states.push_back(state); });
    }

    // What the window's Exit does with the session.
    void exit() {
        // False means the session is still stopping: nothing is shut down now, and `exitDue`
        // brings the call back later.
        if (session->exitNowOrAfterStop())
            session->shutdown();
    }
    // What the window's FIFO CLOSE does with the session.
    void close() {
        // The stop already running finishes the close. Going on would add a second pair of closing
        // lines, which the table's double-close case rules out.
        if (session->state() == SessionState::Stopping)
            return;
        session->close();
    }
    // The call is posted before the close begins, so it is already waiting when the stop handles
    // events. `scope` is its receiver and must live until the end of this function, as Qt drops
    // queued calls whose receiver is gone.
    void closeWithQueued(std::function<void()> during) {
        QObject scope;
        QMetaObject::invokeMethod(&scope, during, Qt::QueuedConnection);
        close();
        // What the session put off until the close was over.
        QCoreApplication::processEvents();
    }

    // A failed ASSERT leaves just this function, not the test. Callers wrap the steps that wait in
    // ASSERT_NO_FATAL_FAILURE so that the test does not go on from a state it never reached.
    void run(Action action) {
        switch (action) {
        case Action::Open:
            session->FifoOpen(QStringLiteral("FT1"), false);
            break;
        case Action::WaitForStart:
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return sink.lines.contains(ft_recv::kStartLine); }, kWaitMs));
            break;
        case Action::Close:
            close();
            break;
        case Action::CloseWithCloseDuringStop:
            closeWithQueued([this] { close(); });
            break;
        case Action::CloseWithExitDuringStop:
            closeWithQueued([this] { exit(); });
            break;
        case Action::Exit:
            exit();
            break;
        case Action::BoardMends:
            for (const std::string &function : board->config().failing)
                board->setFailing(function, false);
            break;
        case Action::WorkerEndsByItself:
            // The chip layer throws until the worker has reported its end, and is then restored,
            // so that a Close after this step finds a chip that answers and logs its usual OK
            // lines.
            board->setThrowing(true);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    // The emptiness check must come first: `last()` may not be called on an empty
                    // list.
                    return !sink.lines.isEmpty() &&
                           sink.lines.last().startsWith(u"Receive thread ended: ");
                },
                kWaitMs));
            board->setThrowing(false);
            break;
        }
    }

    // The session works on this sink and these taps themselves, not on copies: tests change both
    // while it runs. They are declared before it and so outlive it.
    RecordingSink sink;
    ReceiveTaps taps;
    std::shared_ptr<VirtualBoard> board;
    std::unique_ptr<Session> session;
    // Information lines of the events apart from the listing, in the order they happened.
    QStringList log;
    std::vector<SessionState> states;
    std::vector<SessionEvent::Kind> events;
};

using S = SessionState;
// One line for each S of a successful open: these six give the "SSSSSS" after the L in the event
// strings, and the two of `kClosed` give the final "SS".
const QStringList kOpened{"FT_OPEN_BY_SERIAL_NUMBER : OK", "FT_SetBitMode(Async-FIFO Mode) : OK",
                          "FT_SetLatencyTimer : OK",       "FT_SetUSBParameterse : OK",
                          "FT_SetFlowControl : OK",        "FifoOpen() : OK"};
const QStringList kClosed{"Mode Reset : OK", "FifoClose() : OK"};
// The close of a chip already closed, as Exit after a FIFO CLOSE gives it.
const QStringList kClosedAgain{"Mode Reset : NG", "FifoClose() : NG"};

} // namespace

// Each case compares the exact sequences, so an extra, missing or swapped state or line fails it.
// The event string adds what the log cannot show, where reception starts and ends among the steps:
// "LSSSS" for the failed latency timer is the listing, two good steps, the bad one and the failed
// FifoOpen, with no + because no worker started.
TEST_F(SessionTest, ActionSequencesGiveTheirStatesAndLines) {
    struct Case {
        const char *name;
        // Board functions that fail from the start of the case until `BoardMends` is run.
        std::set<std::string> failing;
        std::vector<Action> actions;
        std::vector<SessionState> states;
        QStringList log;
        // Whether the chip is still open after the last action, before the clean-up Exit below.
        bool boardOpen;
        std::string events;
    } cases[] = {
        {"open, close",
         {},
         {Action::Open, Action::WaitForStart, Action::Close},
         {S::Opening, S::Receiving, S::Stopping, S::Closed},
         kOpened + kClosed,
         false,
         "LSSSSSS+-SS"},
        {"open, Exit",
         {},
         {Action::Open, Action::WaitForStart, Action::Exit},
         {S::Opening, S::Receiving, S::Stopping, S::Closed, S::Exited},
         kOpened + kClosed,
         false,
         "LSSSSSS+-SS"},
        {"Exit during a close runs after it",
         {},
         {Action::Open, Action::WaitForStart, Action::CloseWithExitDuringStop},
         {S::Opening, S::Receiving, S::Stopping, S::Closed, S::Exited},
         kOpened + kClosed + kClosedAgain,
         false,
         "LSSSSSS+-SSSS"},
        {"a second close during a stop leaves it to the first",
         {},
         {Action::Open, Action::WaitForStart, Action::CloseWithCloseDuringStop},
         {S::Opening, S::Receiving, S::Stopping, S::Closed},
         kOpened + kClosed,
         false,
         "LSSSSSS+-SS"},
        {"a failed step keeps the chip until Exit",
         {"FT_SetLatencyTimer"},
         {Action::Open},
         {S::Opening, S::Closed},
         {"FT_OPEN_BY_SERIAL_NUMBER : OK", "FT_SetBitMode(Async-FIFO Mode) : OK",
          "FT_SetLatencyTimer : NG", "FifoOpen() : NG"},
         true,
         "LSSSS"},
        {"an open after a failed step takes the chip again",
         {"FT_SetLatencyTimer"},
         {Action::Open, Action::BoardMends, Action::Open, Action::WaitForStart, Action::Close},
         {S::Opening, S::Closed, S::Opening, S::Receiving, S::Stopping, S::Closed},
         QStringList{"FT_OPEN_BY_SERIAL_NUMBER : OK", "FT_SetBitMode(Async-FIFO Mode) : OK",
                     "FT_SetLatencyTimer : NG", "FifoOpen() : NG"} +
             kOpened + kClosed,
         false,
         "LSSSSLSSSSSS+-SS"},
        {"an open after a failed close takes the chip again",
         {"FT_Close"},
         {Action::Open, Action::WaitForStart, Action::Close, Action::BoardMends, Action::Open,
          Action::WaitForStart, Action::Close},
         {S::Opening, S::Receiving, S::Stopping, S::Closed, S::Opening, S::Receiving, S::Stopping,
          S::Closed},
         kOpened + QStringList{"Mode Reset : OK", "FifoClose() : NG"} + kOpened + kClosed,
         false,
         "LSSSSSS+-SSLSSSSSS+-SS"},
        {"a worker that ends by itself leaves the session open",
         {},
         {Action::Open, Action::WaitForStart, Action::WorkerEndsByItself},
         {S::Opening, S::Receiving},
         kOpened,
         true,
         "LSSSSSS+!"},
        {"a worker that ended by itself is closed as usual",
         {},
         {Action::Open, Action::WaitForStart, Action::WorkerEndsByItself, Action::Close},
         {S::Opening, S::Receiving, S::Stopping, S::Closed},
         kOpened + kClosed,
         false,
         "LSSSSSS+!-SS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start({.serial = "FT1", .failing = c.failing});
        for (Action action : c.actions) {
            ASSERT_NO_FATAL_FAILURE(run(action));
        }
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(kindsOf(events), c.events);
        EXPECT_EQ(board->isOpen(), c.boardOpen);
        // `receiving()` follows the state, not the worker: after a worker has ended by itself the
        // state is still Receiving and this is still true.
        EXPECT_EQ(session->receiving(),
                  c.states.back() == S::Receiving || c.states.back() == S::Paused);
        // Whatever stood, Exit leaves no chip open.
        if (session->state() != S::Exited) {
            // The one injected failure that can still stand here, as the FT_Close case mends its
            // board within its own actions.
            board->setFailing("FT_SetLatencyTimer", false);
            exit();
            EXPECT_FALSE(board->isOpen());
            EXPECT_EQ(session->state(), S::Exited);
        }
        // One fixture serves the whole table, so all records are emptied between cases. The
        // session is destroyed first, so that it cannot write to the sink while that is being
        // replaced.
        session.reset();
        log.clear();
        states.clear();
        events.clear();
        sink = RecordingSink{};
        resetBoards();
    }
}

// Held data must neither get lost nor overtake what follows: "abc" is held, "d" arrives meanwhile,
// and the view finally gets "abcd".
TEST_F(SessionTest, AFullSinkPausesReceptionUntilResumed) {
    start();
    run(Action::Open);
    ASSERT_NO_FATAL_FAILURE(run(Action::WaitForStart));
    sink.isFull = true;
    board->send({'a', 'b', 'c'});
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->state() == S::Paused; }, kWaitMs));
    EXPECT_EQ(sink.lines.count(Session::kReceptionPausedLine), 1);
    // Resumed while still full: held again, and said again.
    board->send({'d'});
    session->resume();
    // Checked without waiting: a resume with the sink still full has to be back in Paused by the
    // time it returns.
    EXPECT_EQ(session->state(), S::Paused);
    EXPECT_EQ(sink.lines.count(Session::kReceptionPausedLine), 2);
    EXPECT_TRUE(sink.received.isEmpty());

    sink.isFull = false;
    session->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.received.size() == 4; }, kWaitMs));
    EXPECT_EQ(sink.received, QByteArray("abcd"));
    EXPECT_EQ(session->state(), S::Receiving);
    run(Action::Close);
    EXPECT_EQ(session->state(), S::Closed);
}

// A tap that keeps what it is given, for the test thread to read.
class KeepingTap : public ReceiveTap {
public:
    // Locked because the bytes come from the receiving side while the test thread polls `kept()`,
    // which hands out a copy for the same reason.
    void take(const std::uint8_t *bytes, std::size_t count) override {
        std::lock_guard lock(mutex_);
        kept_.append(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(count));
    }
    QByteArray kept() const {
        std::lock_guard lock(mutex_);
        return kept_;
    }

private:
    mutable std::mutex mutex_;
    QByteArray kept_;
};

TEST_F(SessionTest, AFullSinkWithATapStopsShowingWhileTheTapTakesEverything) {
    start();
    auto tap = std::make_shared<KeepingTap>();
    taps.add(tap);
    run(Action::Open);
    ASSERT_NO_FATAL_FAILURE(run(Action::WaitForStart));
    board->send({'a', 'b'});
    // The view must have "ab" before it is declared full, or these bytes could be held from it as
    // well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.received == "ab"; }, kWaitMs));
    sink.isFull = true;
    board->send({'c', 'd', 'e'});
    ASSERT_TRUE(QTest::qWaitFor([&] { return tap->kept() == "abcde"; }, kWaitMs));
    board->send({'f'});
    ASSERT_TRUE(QTest::qWaitFor([&] { return tap->kept() == "abcdef"; }, kWaitMs));
    EXPECT_EQ(session->state(), S::Receiving);
    EXPECT_EQ(sink.received, QByteArray("ab"));
    // Two blocks, "cde" and "f", were sent to the full view, yet the notice comes once, not once a
    // block.
    EXPECT_EQ(sink.lines.count(Session::kViewFullLine), 1);
    EXPECT_EQ(sink.lines.count(Session::kReceptionPausedLine), 0);

    // Memo Clear: what comes next shows again. The tap takes a block while the view is handed
    // it, so 'f' may still be on its way to the view when the tap has it: it shows then.
    sink.isFull = false;
    session->resume();
    board->send({'g'});
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.received.endsWith('g'); }, kWaitMs));
    // "cde" is missing in both accepted results: what the tap took while the view was full is not
    // shown afterwards.
    EXPECT_TRUE(sink.received == "abg" || sink.received == "abfg") << sink.received.toStdString();
    // The tap takes a block while the view shows it, so either may be first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tap->kept() == "abcdefg"; }, kWaitMs))
        << tap->kept().toStdString();
    taps.remove(tap.get());
    run(Action::Close);
}

TEST_F(SessionTest, ATapAddedWhileReceptionIsHeldLetsItGoOn) {
    start();
    run(Action::Open);
    ASSERT_NO_FATAL_FAILURE(run(Action::WaitForStart));
    sink.isFull = true;
    board->send({'a'});
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->state() == S::Paused; }, kWaitMs));
    auto tap = std::make_shared<KeepingTap>();
    taps.add(tap);
    // No wait here: adding the tap itself ends the pause, before `add()` returns.
    EXPECT_EQ(session->state(), S::Receiving);
    board->send({'b', 'c'});
    // The tap gets "bc", not "abc": the block held before it was added is not handed to it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tap->kept() == "bc"; }, kWaitMs));
    EXPECT_EQ(sink.lines.count(Session::kViewFullLine), 1);
    taps.remove(tap.get());
    run(Action::Close);
}

TEST_F(SessionTest, AStopIsNotHeldBackByAFullSink) {
    start();
    run(Action::Open);
    ASSERT_NO_FATAL_FAILURE(run(Action::WaitForStart));
    sink.isFull = true;
    board->send({'x', 'y'});
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->state() == S::Paused; }, kWaitMs));
    // `isFull` stays true throughout, so the bytes checked below reach the sink although it still
    // reports itself full.
    run(Action::Close);
    EXPECT_EQ(session->state(), S::Closed);
    // The held pass was carried out on the way out; nothing is lost.
    EXPECT_EQ(sink.received, QByteArray("xy"));
}

// Text goes out as Shift-JIS, with 13 and 10 added as `cr` and `lf` ask: the three UTF-8 bytes E3
// 81 82 become 82 A0, and with `lf` the board gets three bytes. A character without a Shift-JIS
// form refuses the whole text, so not even the requested CR is written.
TEST_F(SessionTest, SendingLogsWhatWentOut) {
    struct Case {
        QString text;
        bool cr, lf;
        QString line;
        std::vector<std::uint8_t> written;
    } cases[] = {
        {QStringLiteral("AB"), true, true, QStringLiteral("SEND:AB<cr><lf>"), {'A', 'B', 13, 10}},
        {QStringLiteral("x"), false, false, QStringLiteral("SEND:x"), {'x'}},
        {QString::fromUtf8("\xE3\x81\x82"),
         false,
         true,
         QString::fromUtf8("SEND:\xE3\x81\x82<lf>"),
         {0x82, 0xA0, 10}},
        {QString::fromUtf8("\xF0\x9F\x98\x80"),
         true,
         false,
         QStringLiteral("SEND NG: '%1' (U+1f600) cannot be sent in Shift-JIS; nothing sent")
             .arg(QString::fromUtf8("\xF0\x9F\x98\x80")),
         {}},
    };
    start();
    run(Action::Open);
    ASSERT_NO_FATAL_FAILURE(run(Action::WaitForStart));
    for (const Case &c : cases) {
        log.clear();
        session->FifoSendText(c.text, c.cr, c.lf);
        // Compared straight after the call, so the line must be logged before `FifoSendText`
        // returns.
        EXPECT_EQ(log, QStringList{c.line});
        EXPECT_EQ(board->takeWritten(), c.written) << c.line.toStdString();
    }
    // Comes after the table because the failure stays set from here on. The text can be encoded
    // this time, so the error line stands in place of the SEND line.
    board->setFailing("FT_Write", true);
    log.clear();
    session->FifoSendText(QStringLiteral("z"), false, false);
    EXPECT_EQ(log, QStringList{QStringLiteral("FT_Write ERROR")});
    run(Action::Close);
}
