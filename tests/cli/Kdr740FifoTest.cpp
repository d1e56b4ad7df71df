// The kdr740-fifo program as a script runs it: invocations against virtual boards, with the
// exit status and the JSON they must give, and a stop by signal in the middle of a check.
#include "TestPeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using kdr740::device::test::TestPeer;

// Bound on the waits for the program to end. The runs that a signal must stop with --seconds 120
// outlast it, so a signal that is ignored shows as a failed wait and not as a late pass.
constexpr int kFinishMs = 60000;

// Deterministic boards: a pattern board with count= sends the same run from each open.
const QString kBoards =
    QStringLiteral("LOOP1;"
                   "FAULTY1,pattern=counter32,rate=100,count=4000000,drop=16/1000000,flip=1500000;"
                   "CLEAN1,pattern=prbs15,rate=100,count=2000000;"
                   "BAD1,fail=FT_SetFlowControl;"
                   "NOPEER1,peer=unix:/nonexistent/kdr740/board.sock;"
                   "REFUSES1,fail=FT_OpenEx;"
                   "UART1,eeprom=uart;"
                   "PRBSDROP1,pattern=prbs31,rate=100,count=300000,drop=100/100000;"
                   "FLIPEND1,pattern=counter32,rate=100,count=1000000,flip=1000000;"
                   "SILENT1,pattern=counter8,rate=100,count=1000;"
                   "PACED1,pattern=counter32,rate=1");

// What one run left behind. status stays -1 for a run that did not finish or did not exit
// normally, a value no test expects. json() gives an empty object when out is not one JSON
// document, so the fields looked up in it are absent and the comparisons fail; output of several
// JSON lines goes through jsonLines() instead.
struct Result {
    int status = -1;
    QByteArray out;
    QByteArray err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

// Once the program blocks the stop signals it takes them as requests to stop; before, one
// would kill it. A slow start (a sanitizer's) must not make a test send one too early.
bool waitUntilStopSignalsAreTaken(const QProcess &process) {
    // The main thread's signal mask is read from procfs. processId() is 0 for a process that is
    // not running, and /proc/0 does not exist, so the process must have been started first.
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    // The count adds up the sleeps alone, so the real wait can run somewhat past the limit on a
    // slow machine.
    for (int waited = 0; waited < kFinishMs; waited += 10) {
        if (!status.open(QIODevice::ReadOnly))
            return false;
        // SigBlk is a mask in hex where bit n-1 stands for signal n. With 0000000000004003, bits
        // 0, 1 and 14 are set: SIGHUP (1), SIGINT (2) and SIGTERM (15). Shifted right by SIGINT -
        // 1 = 1 it leaves 2001, whose lowest bit is 1. SIGINT alone is looked at, also for a test
        // that goes on to send SIGTERM. mid(7) skips the label with its colon.
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("SigBlk:") &&
                (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGINT - 1)) & 1)
                return true;
        // Closed so that the next round can open the file again and read a fresh state; opening a
        // QFile that is still open fails, and would end the wait with false.
        status.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Starts from the test's own environment, so the program keeps its search paths and locale, and
// replaces an inherited KDR740_VIRTUAL_DEVICES, so boards from outside cannot mix with the test's.
QProcessEnvironment environment(const QString &boards) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KDR740_VIRTUAL_DEVICES"), boards);
    return env;
}

// Runs the program to its end and returns all it printed. It blocks, so tests that must act on a
// running program drive a QProcess themselves. A run that hangs or does not start adds a failure
// here and returns the default Result, and the caller's own checks then fail too.
Result run(const QStringList &args, const QString &boards = kBoards) {
    QProcess process;
    process.setProcessEnvironment(environment(boards));
    process.start(QStringLiteral(KDR740_FIFO_BINARY), args);
    Result result;
    // waitForFinished also takes in what the program prints while it waits, so large output, such
    // as the 300000 bytes of a capture, does not block the program on a full pipe.
    if (!process.waitForFinished(kFinishMs)) {
        process.kill();
        // Waits for the killed process to be gone before process goes out of scope, as a QProcess
        // must not be destroyed while it runs.
        process.waitForFinished();
        ADD_FAILURE() << "kdr740-fifo " << args.join(u' ').toStdString() << " did not finish";
        return result;
    }
    // exitCode() means something only after a normal exit, so a crash is mapped to -1 and cannot
    // pass for one of the program's own statuses.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Each step as its id and the window's line for it.
std::vector<std::pair<QString, QString>> stepsOf(const QJsonObject &json) {
    // Without a "steps" array this stays empty, which differs from kGoodSession. Whether a step
    // was ok is not carried over as a field; it shows here through the end of its line.
    std::vector<std::pair<QString, QString>> steps;
    for (const QJsonValue &step : json.value(u"steps").toArray())
        steps.emplace_back(step[u"step"].toString(), step[u"line"].toString());
    return steps;
}

// Compared whole by the tests that use it, so the order, the exact text and the absence of further
// steps all count. The last two steps are the closing ones: a run that left the board open would
// lack them.
const std::vector<std::pair<QString, QString>> kGoodSession = {
    {"open_by_serial", "FT_OPEN_BY_SERIAL_NUMBER : OK"},
    {"set_bit_mode", "FT_SetBitMode(Sync-FIFO Mode) : OK"},
    {"set_latency_timer", "FT_SetLatencyTimer : OK"},
    {"set_usb_parameters", "FT_SetUSBParameterse : OK"},
    {"set_flow_control", "FT_SetFlowControl : OK"},
    {"fifo_open", "FifoOpen() : OK"},
    {"mode_reset", "Mode Reset : OK"},
    {"fifo_close", "FifoClose() : OK"}};

// One row of the table below. The rows are filled in by position, so a new field belongs at the
// end with a default. The name becomes part of the test's name and must be unique and made of
// letters and digits.
struct Invocation {
    const char *name;
    QStringList args;
    // As the rows show it: 0 when the run passed, 1 when it ran and fell short or a file could not
    // be written, 2 when the arguments were refused, 3 when a step on the board failed.
    int status;
    // JSON fields (dotted paths into objects) and their values.
    std::vector<std::pair<QString, QJsonValue>> fields;
    // Text that standard error must contain somewhere. Left null, standard error is not checked,
    // though it is still shown when the status is wrong.
    const char *stderrSays = nullptr;
};

// Walks down one object for each part of the path: "figures.gaps" takes "figures" from the top,
// then "gaps" from that. A missing key, or a part that is not an object, gives Undefined, which
// differs from Null. A row that expects Null, as for figures.first_error_offset, therefore also
// demands that the key is there.
QJsonValue at(const QJsonObject &object, const QString &path) {
    QJsonValue value = object;
    for (const QString &key : path.split(u'.'))
        value = value.toObject().value(key);
    return value;
}

class InvocationTest : public ::testing::TestWithParam<Invocation> {};

// Each row runs against kBoards. The checks are EXPECT and not ASSERT, so one run shows every
// field that differs and not just the first.
TEST_P(InvocationTest, GivesItsStatusAndFields) {
    const Invocation &c = GetParam();
    const Result result = run(c.args);
    EXPECT_EQ(result.status, c.status) << result.err.toStdString();
    const QJsonObject json = result.json();
    for (const auto &[path, value] : c.fields) {
        // QJsonValue compares type as well as value, so a number printed as a string does not
        // match the number in the row.
        EXPECT_EQ(at(json, path), value)
            << path.toStdString() << " in " << result.out.toStdString();
    }
    if (c.stderrSays) {
        EXPECT_TRUE(result.err.contains(c.stderrSays)) << result.err.toStdString();
    }
}

// The figures follow from kBoards. FAULTY1 over 4000000 bytes has drops after 1, 2 and 3 million,
// so 3 gaps and 3 * 16 = 48 missing, and flips at the 1500000th and 3000000th byte, so 2 errors.
// Its first 1000000 bytes end before the first gap can show and before the first flip. PRBSDROP1
// over 300000 bytes loses data after 100000 and 200000, hence 2 resyncs. In the row on timers,
// 4294968 s is 4294968000 ms, just past 2^32, while the accepted 2147483 s stays below 2^31 ms.
INSTANTIATE_TEST_SUITE_P(
    VirtualBoards, InvocationTest,
    ::testing::Values(
        // 4 MB of counter32: 16 bytes dropped after each 1 MB sent, a bit flipped in every
        // 1.5 millionth byte.
        Invocation{
            "CheckFaultyBoard",
            {"check", "-s", "FAULTY1", "--pattern", "counter32", "--bytes", "4000000", "--json"},
            1,
            {{"verdict", "fail"},
             {"figures.bytes", 4000000},
             {"figures.gaps", 3},
             {"figures.missing", 48},
             {"figures.errors", 2},
             {"figures.bit_errors", 2},
             {"figures.repeats", 0},
             {"figures.lock_offset", 0},
             {"figures.lead", 0},
             {"figures.first_error_offset", 1499999},
             {"limits.max_lead", 3},
             {"variant", "counter32, little-endian"}}},
        Invocation{"CheckFaultyBoardWithinLimits",
                   {"check", "-s", "FAULTY1", "--pattern", "counter32", "--bytes", "1000000",
                    "--max-errors", "1", "--json"},
                   0,
                   {{"verdict", "pass"}, {"figures.gaps", 0}}},
        Invocation{"CheckCleanBoard",
                   {"check", "-s", "CLEAN1", "--pattern", "prbs15", "--bytes", "2000000", "--json"},
                   0,
                   {{"verdict", "pass"},
                    {"figures.bytes", 2000000},
                    {"figures.checked", 2000000},
                    {"figures.errors", 0},
                    {"figures.lock_offset", 0},
                    {"figures.first_error_offset", QJsonValue::Null},
                    {"mode", "sync"},
                    {"exit_status", 0}}},
        Invocation{"CheckTooSlow",
                   {"check", "-s", "CLEAN1", "--mode", "async", "--pattern", "prbs15", "--bytes",
                    "200000", "--min-rate", "100000", "--json"},
                   1,
                   {{"mode", "async"}, {"limits.min_rate", 100000}, {"figures.errors", 0}}},
        // A PRBS that lost blocks shows nothing but resyncs, which fail.
        Invocation{
            "CheckPrbsThatLostData",
            {"check", "-s", "PRBSDROP1", "--pattern", "prbs31", "--bytes", "300000", "--json"},
            1,
            {{"verdict", "fail"},
             {"figures.resyncs", 2},
             {"figures.lock_losses", 2},
             {"shortfalls", QJsonArray{"resyncs 2 > max_resyncs 0"}}}},
        Invocation{"CheckPrbsResyncsWithinTheLimit",
                   {"check", "-s", "PRBSDROP1", "--pattern", "prbs31", "--bytes", "300000",
                    "--max-resyncs", "2", "--json"},
                   0,
                   {{"verdict", "pass"}, {"limits.max_resyncs", 2}}},
        Invocation{"CheckWithALeadAllowed",
                   {"check", "-s", "CLEAN1", "--pattern", "prbs15", "--bytes", "100000",
                    "--max-lead", "19", "--json"},
                   0,
                   {{"verdict", "pass"}, {"limits.max_lead", 19}, {"figures.lead", 0}}},
        // The last byte of the run ends inside a word, and is wrong.
        Invocation{
            "CheckComparesTheLastPartWord",
            {"check", "-s", "FLIPEND1", "--pattern", "counter32", "--bytes", "1000000", "--json"},
            1,
            {{"figures.errors", 1},
             {"figures.checked", 1000000},
             {"figures.first_error_offset", 999999}}},
        Invocation{"CheckBoardGoesSilent",
                   {"check", "-s", "SILENT1", "--seconds", "60", "--stall-limit", "0.3", "--json"},
                   1,
                   {{"verdict", "fail"}, {"figures.bytes", 1000}, {"limits.stall_limit", 0.3}}},
        Invocation{"CaptureBoardGoesSilent",
                   {"capture", "-s", "SILENT1", "-o", "/dev/null", "--seconds", "60",
                    "--stall-limit", "0.3", "--json"},
                   1,
                   {{"figures.bytes", 1000},
                    {"shortfalls", QJsonArray{"no data came for 0.3 s (--stall-limit)"}}}},
        Invocation{"CheckLongerThanATimerCounts",
                   {"check", "-s", "CLEAN1", "--seconds", "4294968"},
                   2,
                   {},
                   "--seconds wants a number above 0 and at most 2147483"},
        Invocation{"CaptureIntoAFolder",
                   {"capture", "-s", "CLEAN1", "-o", "/", "--bytes", "1"},
                   1,
                   {},
                   "/ is a folder"},
        Invocation{"CheckStepFails",
                   {"check", "-s", "BAD1", "--seconds", "1", "--json"},
                   3,
                   {{"error", "FT_SetFlowControl : NG"}, {"verdict", "board failed"}},
                   "FT_SetFlowControl : NG"},
        Invocation{"CheckSocketPeerAbsent",
                   {"check", "-s", "NOPEER1", "--seconds", "1", "--json"},
                   3,
                   {{"error", "FT_OPEN_BY_SERIAL_NUMBER : NG"}},
                   "FT_OPEN_BY_SERIAL_NUMBER : NG"},
        Invocation{"CheckMissingSerial",
                   {"check", "-s", "NOSUCH1", "--seconds", "1"},
                   3,
                   {},
                   "FT_OPEN_BY_SERIAL_NUMBER : NG"},
        Invocation{
            "CheckWithoutSerial", {"check", "--seconds", "1"}, 2, {}, "serial number is missing"},
        Invocation{"CheckBadOption",
                   {"check", "-s", "CLEAN1", "--seconds", "1", "--colour"},
                   2,
                   {},
                   "colour"},
        Invocation{
            "CheckUartEeprom",
            {"check", "-s", "UART1", "--seconds", "0.2", "--json"},
            1,
            {{"eeprom",
              "EEPROM: channel A is UART, not 245 FIFO; FIFO modes pass no data until it is set "
              "(kdr740-fifo eeprom --set-fifo)"},
             {"shortfalls", QJsonArray{"no data came"}}}},
        Invocation{
            "SendExpectEcho",
            {"send", "-s", "LOOP1", "--cr", "ping", "--expect", "ping", "--json"},
            0,
            {{"sent", true}, {"bytes_sent", 5}, {"expected", true}, {"received", "ping\\r"}}},
        Invocation{"SendHexExpectEcho",
                   {"send", "-s", "LOOP1", "--hex", "00 ff 0d", "--expect", "ff0d", "--json"},
                   0,
                   {{"received_hex", "00 ff 0d"}}},
        Invocation{
            "SendExpectNothing",
            {"send", "-s", "LOOP1", "ping", "--expect", "pong", "--timeout", "0.3", "--json"},
            1,
            {{"sent", true}, {"expected", false}}},
        Invocation{"SendUnencodable",
                   {"send", "-s", "LOOP1", "\u00e9\U0001F600"},
                   2,
                   {},
                   "cannot be sent in Shift-JIS"},
        Invocation{"SendBadHex", {"send", "-s", "LOOP1", "--hex", "4g"}, 2, {}, "not bytes in hex"},
        Invocation{"CheckReportsTooOften",
                   {"check", "-s", "CLEAN1", "--seconds", "1", "--report-every", "0.01"},
                   2,
                   {},
                   "--report-every wants seconds from 0.1"},
        Invocation{"CheckEventsIntoAFolder",
                   {"check", "-s", "CLEAN1", "--seconds", "1", "--events", "/"},
                   1,
                   {},
                   "cannot write /"},
        // The check itself passes; the events file does not.
        Invocation{"CheckEventsIntoAFullDisk",
                   {"check", "-s", "CLEAN1", "--pattern", "prbs15", "--bytes", "100000", "--events",
                    "/dev/full", "--json"},
                   1,
                   {{"verdict", "fail"},
                    {"shortfalls", QJsonArray{}},
                    {"events_error", "cannot write /dev/full: No space left on device"}},
                   "kdr740-fifo: cannot write /dev/full: No space left on device"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Kdr740FifoTest, ListsEveryBoardAndWhetherItCanBeOpened) {
    const Result result = run({"list", "--json"});
    // ASSERT here and on the size, since the indexing below makes sense only with a full list.
    ASSERT_EQ(result.status, 0);
    const QJsonArray devices = result.json().value(u"devices").toArray();
    // One entry for each board in kBoards, in the same order: a board added there changes this
    // count, and one put in before REFUSES1 also moves index 5.
    ASSERT_EQ(devices.size(), 11);
    EXPECT_EQ(devices[0][u"serial"].toString(), u"LOOP1");
    EXPECT_EQ(devices[0][u"vid_pid"].toString(), u"0403:6014");
    EXPECT_EQ(devices[0][u"description"].toString(), u"Virtual FIFO board");
    EXPECT_TRUE(devices[0][u"can_open"].toBool());
    // This board fails at FT_OpenEx, the open itself, so the list must say that it cannot be
    // opened and give some reason. The wording of the reason is left free.
    EXPECT_EQ(devices[5][u"serial"].toString(), u"REFUSES1");
    EXPECT_FALSE(devices[5][u"can_open"].toBool());
    EXPECT_FALSE(devices[5][u"why_not"].toString().isEmpty());
}

TEST(Kdr740FifoTest, GoodSessionLogsEveryStepAndClosesTheChip) {
    // No --pattern is given, so this also covers a check that passes without being told the
    // pattern.
    const Result result = run({"check", "-s", "CLEAN1", "--bytes", "1000", "--json"});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    // The steps must include the mode reset and the close after the data, not just those that
    // opened the board.
    EXPECT_EQ(stepsOf(result.json()), kGoodSession);
}

TEST(Kdr740FifoTest, CapturesExactlyTheBytesAskedFor) {
    // Removes itself with its contents when the test ends, also after a failed ASSERT.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run.bin"));
    // 300000 is well below the 2000000 bytes that CLEAN1 can send, so the capture has to stop by
    // its own count and not because the board ran out.
    const Result toFile =
        run({"capture", "-s", "CLEAN1", "-o", file, "--bytes", "300000", "--json"});
    ASSERT_EQ(toFile.status, 0) << toFile.err.toStdString();
    EXPECT_EQ(at(toFile.json(), "figures.bytes").toInteger(), 300000);
    QFile captured(file);
    ASSERT_TRUE(captured.open(QIODevice::ReadOnly));
    // Kept for the second capture: CLEAN1 sends the same run from each open, so two captures can
    // be compared byte for byte.
    const QByteArray bytes = captured.readAll();
    EXPECT_EQ(bytes.size(), 300000);

    // Standard output carries the same bytes; the summary goes to standard error.
    const Result toPipe = run({"capture", "-s", "CLEAN1", "-o", "-", "--bytes", "300000"});
    ASSERT_EQ(toPipe.status, 0) << toPipe.err.toStdString();
    // Equality with the file also proves that no summary or other text got in among the data on
    // standard output.
    EXPECT_EQ(toPipe.out, bytes);
    EXPECT_TRUE(toPipe.err.contains("captured 300000 bytes to standard output"));

    // The folder "none" is never made, so the output file cannot be created. The program must say
    // so and exit with 1 and not make the folder itself.
    const Result noFolder =
        run({"capture", "-s", "CLEAN1", "-o", dir.filePath("none/run.bin"), "--bytes", "1"});
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_TRUE(noFolder.err.contains("does not exist")) << noFolder.err.toStdString();
}

// A signal as the test sends it and as the JSON must name it. The number also gives the exit
// status, 128 plus the signal: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
struct SignalCase {
    const char *name;
    int signalNumber;
    const char *signalName;
};

class StopBySignalTest : public ::testing::TestWithParam<SignalCase> {};

// The board is a test peer streaming as fast as it is read; once the check has taken more
// than the start-up drain can throw away, it is stopped mid-run. The drain empties the
// board's 4 MiB receive queue at most ten times, so past 64 MiB reception has started.
TEST_P(StopBySignalTest, StopsCleanlyWithTheFiguresSoFar) {
    // The peer comes first because its address goes into the program's environment; the program
    // then connects to it as to a board.
    TestPeer peer(TestPeer::Kind::Unix);
    QProcess process;
    process.setProcessEnvironment(
        environment(QStringLiteral("PEER1,peer=") + QString::fromStdString(peer.address())));
    process.start(QStringLiteral(KDR740_FIFO_BINARY),
                  {"check", "-s", "PEER1", "--pattern", "counter8", "--seconds", "120", "--json"});
    ASSERT_TRUE(peer.accept());

    // Written by the board's thread and read by this one while both run, hence atomic.
    std::atomic<std::uint64_t> sent{0};
    std::thread board([&] {
        // 65536 is a multiple of 256, so a block ends on 255 and the next begins on 0. The same
        // block sent over and over is thus one unbroken counter8 stream; another size, such as
        // 65000, would put a jump at each seam and the check would count faults.
        std::vector<std::uint8_t> block(65536);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<std::uint8_t>(i);
        // Runs until a send fails, which happens once the program has closed its end. The thread
        // has no other way out, so it can be joined only after the program has ended or let go of
        // the connection.
        while (peer.send(block))
            sent += block.size();
    });
    // 67108864 bytes, or 1024 blocks. The drain takes at most 10 * 4 MiB = 40 MiB, which leaves 24
    // MiB for the check itself and for what waits in buffers.
    constexpr std::uint64_t kWellUnderway = 64u << 20;
    // waitForFinished serves as the pause of 10 ms. If the program ends early it returns at once,
    // the loop runs out and the check below fails.
    for (int waited = 0; sent < kWellUnderway && waited < kFinishMs; waited += 10)
        process.waitForFinished(10);
    ASSERT_GE(sent.load(), kWellUnderway);
    ::kill(static_cast<pid_t>(process.processId()), GetParam().signalNumber);

    // The check was asked to run for 120 s, so one that ignored the signal would still be running
    // when this wait gives up.
    ASSERT_TRUE(process.waitForFinished(kFinishMs));
    // The chip was closed: the board's next send finds the connection gone.
    board.join();
    // A process killed by the signal itself would show as CrashExit. NormalExit with 128 plus the
    // number means that the program took the signal, finished its work and chose that status.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 128 + GetParam().signalNumber);
    const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    EXPECT_EQ(json.value(u"signal").toString(), QString::fromLatin1(GetParam().signalName));
    EXPECT_EQ(json.value(u"verdict").toString(), u"stopped");
    // The same steps as in a run that ends by itself: a stop still goes through the mode reset and
    // the close.
    EXPECT_EQ(stepsOf(json), kGoodSession);
    const QJsonObject figures = json.value(u"figures").toObject();
    EXPECT_GT(figures.value(u"bytes").toInteger(), 0);
    // The stream has no faults and the stop must not invent any, for instance from a last block
    // that was cut off.
    EXPECT_EQ(figures.value(u"errors").toInteger(), 0);
    EXPECT_EQ(figures.value(u"gaps").toInteger(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopBySignalTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, "SIGINT"},
                                           SignalCase{"Terminate", SIGTERM, "SIGTERM"},
                                           SignalCase{"HangUp", SIGHUP, "SIGHUP"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A failing step keeps its one id, carries the window's line, and ends the run with status 3;
// where the device layer can tell why, the reason comes with it.
TEST(Kdr740FifoTest, AFailingStepIsNamedWithItsLineAndReason) {
    // board is the whole device list for one run, so kBoards is not used here. reason tells
    // whether the failed step must carry a "reason" or must not have one.
    struct Case {
        const char *board;
        const char *step;
        const char *line;
        bool reason;
    };
    for (const Case &c :
         {Case{"S1,fail=FT_OpenEx", "open_by_serial", "FT_OPEN_BY_SERIAL_NUMBER : NG", false},
          Case{"S1,access=denied", "open_by_serial", "FT_OPEN_BY_SERIAL_NUMBER : NG", true},
          Case{"S1,fail=FT_SetBitMode", "set_bit_mode", "FT_SetBitMode(Sync-FIFO Mode) : NG",
               false},
          Case{"S1,fail=FT_SetLatencyTimer", "set_latency_timer", "FT_SetLatencyTimer : NG", false},
          Case{"S1,fail=FT_SetUSBParameters", "set_usb_parameters", "FT_SetUSBParameters : NG",
               false},
          Case{"S1,fail=FT_SetFlowControl", "set_flow_control", "FT_SetFlowControl : NG", false}}) {
        const Result result = run({"check", "-s", "S1", "--seconds", "1", "--json"}, c.board);
        EXPECT_EQ(result.status, 3) << c.board;
        const QJsonObject json = result.json();
        EXPECT_EQ(json.value(u"error").toString(), QLatin1String(c.line)) << c.board;
        // Keeps the first step that is not ok and passes over later ones, since more steps may
        // follow the failure. A step without an "ok" field counts as failed.
        QJsonObject failed;
        for (const QJsonValue &step : json.value(u"steps").toArray())
            if (!step[u"ok"].toBool() && failed.isEmpty())
                failed = step.toObject();
        EXPECT_EQ(failed.value(u"step").toString(), QLatin1String(c.step)) << c.board;
        EXPECT_EQ(failed.value(u"line").toString(), QLatin1String(c.line)) << c.board;
        // Checked both ways: a reason must be there for the board whose access is denied, and must
        // be absent where a call was merely made to fail.
        EXPECT_EQ(failed.contains(u"reason"), c.reason) << c.board;
        if (c.reason) {
            // The reason must reach someone reading the terminal as well as a script reading the
            // JSON, in the same words.
            EXPECT_TRUE(result.err.contains(failed.value(u"reason").toString().toUtf8()))
                << result.err.toStdString();
        }
    }
}

// A board paced at 1 MB/s reads at its pace on a run of 50 KB: what waited in the queue since
// the start-up drain counts from the drain, not as arriving in no time.
TEST(Kdr740FifoTest, APacedBoardReadsAtItsPaceOnAShortRun) {
    for (const char *command : {"check", "capture"}) {
        // capture needs somewhere to write, and /dev/null keeps the speed of a disk out of the
        // measured rate. The rest of the arguments are shared, so both commands measure the same
        // run.
        QStringList args{command, "-s", "PACED1", "--bytes", "50000", "--json"};
        if (QLatin1String(command) == QLatin1String("capture"))
            args << "-o"
                 << "/dev/null";
        const Result result = run(args);
        ASSERT_EQ(result.status, 0) << result.err.toStdString();
        // Both commands put it in the same place.
        const double rate = at(result.json(), "figures.average_rate").toDouble();
        // Never above its pace; below it only as far as a busy machine delays the board.
        EXPECT_LE(rate, 1.05) << command;
        // 50000 bytes at 1 MB/s take 50 ms, and at 0.8 MB/s 62.5 ms, so the board may be held up
        // by about 12 ms in all. The upper bound is tighter, since bytes left in the queue and
        // counted as arriving in no time would push the rate up.
        EXPECT_GE(rate, 0.8) << command;
    }
}

// The newline that ends the text leaves an empty last piece, which is skipped, as any blank line
// is. A line that is not a JSON object is kept as an empty object, so it still counts and its
// missing fields fail the checks.
std::vector<QJsonObject> jsonLines(const QByteArray &text) {
    std::vector<QJsonObject> lines;
    for (const QByteArray &line : text.split('\n'))
        if (!line.isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

// Every fault of the faulty board as a JSON line in the events file, matching the figures.
TEST(Kdr740FifoTest, TheEventsFileHoldsEveryFaultWhereItHappened) {
    QTemporaryDir dir;
    const QString events = dir.filePath(QStringLiteral("events.jsonl"));
    // Status 1 is the right end here: the faults are the board's, and the test is whether the file
    // tells of them.
    const Result result = run({"check", "-s", "FAULTY1", "--pattern", "counter32", "--bytes",
                               "4000000", "--events", events, "--json"});
    ASSERT_EQ(result.status, 1) << result.err.toStdString();
    QFile file(events);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Grouped by kind, with the order in the file kept within a kind, so index 0 is the first
    // event of its kind that was written.
    std::map<QString, std::vector<QJsonObject>> byKind;
    for (const QJsonObject &event : jsonLines(file.readAll()))
        byKind[event[u"kind"].toString()].push_back(event);
    // The counts are ASSERTs because the lines after them index into the lists. They also show
    // that these three kinds are present, which the count of kinds at the end relies on, as
    // operator[] adds an empty entry for a kind that is missing.
    ASSERT_EQ(byKind["held"].size(), 1u);
    EXPECT_EQ(byKind["held"][0][u"why"].toString(), "start-up drain");
    ASSERT_EQ(byKind["gap"].size(), 3u);
    // Offsets count the bytes received, not those sent: the second gap is at 2000000 and not at
    // 2000016, though 16 bytes were lost before it.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(byKind["gap"][i][u"size"].toInt(), 16);
        // Where the bytes after each drop came.
        EXPECT_EQ(byKind["gap"][i][u"offset"].toInteger(), qint64(1000000 * (i + 1)));
    }
    ASSERT_EQ(byKind["error"].size(), 2u);
    // Counted from 0, so the 1500000th byte received. The 16 bytes dropped after the first million
    // do not move it.
    EXPECT_EQ(byKind["error"][0][u"offset"].toInteger(), 1499999);
    EXPECT_EQ(byKind["error"][0][u"size"].toInt(), 1);
    // The two values themselves are not fixed here. If both fields were missing they would be
    // equal, and this would fail as well.
    EXPECT_NE(byKind["error"][0][u"expected"], byKind["error"][0][u"received"]);
    // A stall can come from a busy machine starving the board's thread; nothing else may.
    byKind.erase(QStringLiteral("stall"));
    // The kinds left are held, gap and error. Any other kind in the file raises the count.
    EXPECT_EQ(byKind.size(), 3u) << "nothing but the drain, the gaps and the errors";
}

// A clean check says nothing on standard error and has no warning, with or without events.
TEST(Kdr740FifoTest, ACleanCheckSaysNothingOnStandardError) {
    QTemporaryDir dir;
    const QString events = dir.filePath(QStringLiteral("events.jsonl"));
    // The same check twice, first without an events file and then with one. The path is made
    // outside the loop because the file is read after it.
    for (const QStringList &extra : {QStringList{}, QStringList{"--events", events}}) {
        const Result result = run(QStringList{"check", "-s", "CLEAN1", "--pattern", "prbs15",
                                              "--bytes", "100000", "--json"} +
                                  extra);
        EXPECT_EQ(result.status, 0) << extra.join(u' ').toStdString();
        // The whole of standard error must be empty, so even a harmless notice from a library
        // fails the test.
        EXPECT_EQ(result.err, QByteArray()) << extra.join(u' ').toStdString();
        EXPECT_FALSE(result.json().contains(u"warnings")) << result.out.toStdString();
        EXPECT_FALSE(result.json().contains(u"events_error")) << result.out.toStdString();
    }
    QFile file(events);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A clean run still leaves an event: the start-up drain is written first, as "held".
    EXPECT_EQ(jsonLines(file.readAll()).front()[u"kind"].toString(), "held");
}

// An events file that cannot be written is refused before the board is opened, its name
// escaped as an argument is, and with --json as the one object a script reads.
TEST(Kdr740FifoTest, AnEventsFileThatCannotBeWrittenIsRefused) {
    QTemporaryDir dir;
    struct Case {
        QString path;
        QString says;
    };
    // Neither folder exists, so both opens fail for the same reason. The second name holds a real
    // escape byte in the path, while the expected text has a backslash, x, 1 and b in its place:
    // the message must show the byte and not pass it on.
    for (const Case &c :
         {Case{dir.filePath("none/events.jsonl"),
               dir.filePath("none/events.jsonl") + ": No such file or directory"},
          Case{dir.filePath("no\x1b[31mne/events.jsonl"),
               dir.filePath("no\\x1b[31mne/events.jsonl") + ": No such file or directory"}}) {
        const Result result = run(
            {"check", "-s", "CLEAN1", "--bytes", "1000", "--events", c.path, "--json"}, kBoards);
        EXPECT_EQ(result.status, 1) << c.says.toStdString();
        // One newline means one object on one line, so a script can read the refusal the way it
        // reads a summary.
        EXPECT_EQ(result.out.count('\n'), 1) << result.out.toStdString();
        const QJsonObject json = result.json();
        EXPECT_EQ(json.value(u"exit_status").toInt(), 1);
        // The same text stands in both fields: error says why the run ended, events_error that the
        // events file was the cause.
        EXPECT_EQ(json.value(u"error").toString(), "cannot write " + c.says);
        EXPECT_EQ(json.value(u"events_error").toString(), "cannot write " + c.says);
        // A board that had been opened would have left steps, so their absence shows that the file
        // is tried first.
        EXPECT_FALSE(json.contains(u"steps")) << "the board is not opened";
        EXPECT_TRUE(result.err.contains(("cannot write " + c.says).toUtf8()))
            << result.err.toStdString();
        // A raw escape byte would let a file name change colours or move the cursor on the
        // reader's terminal.
        EXPECT_FALSE(result.err.contains('\x1b')) << result.err.toStdString();
    }
}

// Events into a named pipe that nobody reads, or whose reader stopped reading: the run goes
// on, and a stop signal ends it at once, the events not written told.
TEST(Kdr740FifoTest, EventsIntoAPipeThatIsNotReadNeverHoldTheRun) {
    // readerOpens chooses between the two ways a pipe can hold up a writer: with no reader an
    // ordinary open for writing waits, and with a reader that never reads the writes stop once the
    // pipe is full.
    struct Case {
        const char *name;
        bool readerOpens;
        int signalNumber;
    };
    for (const Case &c :
         {Case{"NoReader", false, SIGINT}, Case{"ReaderNeverReads", true, SIGTERM}}) {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("events"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // O_NONBLOCK lets this open return without a writer at the other end. Without it the test
        // would wait here for a program that it has not started yet.
        const int reader =
            c.readerOpens ? ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK) : -1;
        QProcess process;
        // A wrong byte in every 1000: far more events than a pipe holds.
        process.setProcessEnvironment(
            environment(QStringLiteral("FLIPS1,pattern=counter32,rate=5,flip=1000")));
        process.start(QStringLiteral(KDR740_FIFO_BINARY),
                      {"check", "-s", "FLIPS1", "--pattern", "counter32", "--seconds", "120",
                       "--events", fifo, "--json"});
        // The process id is needed next, to look up the signal mask and to send the signal, and it
        // is set only once the program has started.
        ASSERT_TRUE(process.waitForStarted()) << c.name;
        ASSERT_TRUE(waitUntilStopSignalsAreTaken(process)) << c.name;
        // Long enough for the pipe to fill.
        EXPECT_FALSE(process.waitForFinished(1500)) << c.name;
        // Timed from just before the signal is sent, so the start-up and the time for the pipe to
        // fill do not count.
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(static_cast<pid_t>(process.processId()), c.signalNumber);
        ASSERT_TRUE(process.waitForFinished(kFinishMs)) << c.name;
        // At once; the bound is for a loaded machine.
        EXPECT_LT(sinceSignal.elapsed(), 5000) << c.name;
        // The unwritten events do not change the status: a stop by signal is reported as such, and
        // the loss is told in events_error.
        EXPECT_EQ(process.exitCode(), 128 + c.signalNumber) << c.name;
        const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        EXPECT_EQ(json.value(u"verdict").toString(), "stopped") << c.name;
        EXPECT_TRUE(json.value(u"events_error").toString().contains("cut short"))
            << c.name << ": " << json.value(u"events_error").toString().toStdString();
        // Held open up to here on purpose: closing it earlier would break the pipe for the writer,
        // a different case from a reader that does not read.
        if (reader >= 0)
            ::close(reader);
    }
}

// A stop signal while the open waits for a board emulator that does not answer its connect
// ends the program at once, not when the connect gives up after 5 s.
TEST(Kdr740FifoTest, AStopDuringAConnectThatGetsNoAnswerEndsAtOnce) {
    // Both kinds of socket are tried, as a connect that gets no answer waits differently on each.
    for (const TestPeer::Kind kind : {TestPeer::Kind::Unix, TestPeer::Kind::Tcp}) {
        TestPeer peer(kind);
        // Must come before the program starts. The peer never accepts in this test, and with its
        // queue full the program's connect stays pending.
        peer.fillBacklog();
        QProcess process;
        process.setProcessEnvironment(
            environment(QStringLiteral("PEER1,peer=") + QString::fromStdString(peer.address())));
        process.start(QStringLiteral(KDR740_FIFO_BINARY),
                      {"check", "-s", "PEER1", "--seconds", "60", "--json"});
        ASSERT_TRUE(process.waitForStarted()) << TestPeer::name(kind);
        // Without this the signal could arrive before the program has blocked it, and kill it with
        // no JSON and no status of its own.
        ASSERT_TRUE(waitUntilStopSignalsAreTaken(process)) << TestPeer::name(kind);
        // Well into the connect, well before it gives up.
        process.waitForFinished(1000);
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        ASSERT_TRUE(process.waitForFinished(kFinishMs)) << TestPeer::name(kind);
        // The signal goes out about 1 s into a connect that gives up after 5 s, so a program that
        // ignored it would need some 4 s more. The bound of 3 s tells the two apart and still
        // leaves room for a slow machine.
        EXPECT_LT(sinceSignal.elapsed(), 3000) << TestPeer::name(kind);
        EXPECT_EQ(process.exitCode(), 128 + SIGINT) << TestPeer::name(kind);
        const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        EXPECT_EQ(json.value(u"verdict").toString(), "stopped") << TestPeer::name(kind);
        EXPECT_EQ(json.value(u"signal").toString(), "SIGINT") << TestPeer::name(kind);
    }
}

// --report-every: a line of figures per interval, the summary last, all of it JSON lines.
TEST(Kdr740FifoTest, ReportsEveryIntervalThenTheSummary) {
    const Result result = run({"check", "-s", "PACED1", "--pattern", "counter32", "--seconds",
                               "0.45", "--report-every", "0.1"});
    ASSERT_EQ(result.status, 0) << result.err.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(result.out);
    // In 0.45 s there is room for reports at 0.1, 0.2, 0.3 and 0.4 s and then the summary, 5
    // lines. Three are enough, so late timers on a busy machine do no harm.
    ASSERT_GE(lines.size(), 3u) << result.out.toStdString();
    double elapsed = 0;
    // Stops one short of the end, as the last line is the summary. Starting from 0, the elapsed
    // time must rise from one report to the next.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i][u"report"].toString(), "interval");
        EXPECT_GT(lines[i][u"elapsed_s"].toDouble(), elapsed);
        elapsed = lines[i][u"elapsed_s"].toDouble();
        EXPECT_TRUE(lines[i][u"figures"].toObject().contains(u"bit_error_ratio"));
    }
    EXPECT_EQ(lines.back()[u"verdict"].toString(), "pass");
    // The "report" key is how a script tells an interval from the summary.
    EXPECT_FALSE(lines.back().contains(u"report"));
    // jsonLines() drops blank lines, so a blank line would make this count too high, and a last
    // line without its newline would make it too low.
    EXPECT_EQ(result.out.count('\n'), qsizetype(lines.size())) << "one object per line";
}

// The board hangs up: in the middle of a run the run ends at once as a failed board, with the
// figures so far; right after the last byte asked for, the run got what it wanted.
TEST(Kdr740FifoTest, ABoardThatHangsUp) {
    struct Case {
        const char *name;
        QStringList limit;
        int status;
    };
    // The peer sends 100000 bytes and hangs up. 10000000 bytes or 120 s are still unmet then, so
    // the run fails with 3; a limit of 100000 is met exactly, so it passes. That case stands three
    // times because the last bytes and the hang-up come close together, and which of them the
    // program notices first can vary.
    for (const Case &c : {Case{"MidRunBytes", {"--bytes", "10000000"}, 3},
                          Case{"MidRunSeconds", {"--seconds", "120"}, 3},
                          Case{"AfterTheLastByte", {"--bytes", "100000"}, 0},
                          Case{"AfterTheLastByteAgain", {"--bytes", "100000"}, 0},
                          Case{"AfterTheLastByteOnceMore", {"--bytes", "100000"}, 0}}) {
        // A new peer for each case, since the last one has hung up.
        TestPeer peer(TestPeer::Kind::Unix);
        QProcess process;
        process.setProcessEnvironment(
            environment(QStringLiteral("PEER1,peer=") + QString::fromStdString(peer.address())));
        process.start(QStringLiteral(KDR740_FIFO_BINARY),
                      QStringList{"check", "-s", "PEER1", "--pattern", "counter8", "--json"} +
                          c.limit);
        ASSERT_TRUE(peer.accept()) << c.name;
        // Well after the start-up drain, which would throw the bytes away.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Sent once and in one piece, so it does not matter that 100000 is not a multiple of 256.
        kdr740::device::test::Bytes block(100000);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<std::uint8_t>(i);
        ASSERT_TRUE(peer.send(block)) << c.name;
        // Follows the send directly, so part of the block may still be on its way. The check of
        // figures.bytes demands that all 100000 are counted all the same, whichever way the case
        // ends.
        peer.hangUp();
        ASSERT_TRUE(process.waitForFinished(kFinishMs)) << c.name;
        const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        EXPECT_EQ(process.exitCode(), c.status) << c.name;
        EXPECT_EQ(at(json, "figures.bytes").toInteger(), 100000) << c.name;
        // The hang-up comes after the opening steps, so the error names the status call that met
        // it and not a step.
        if (c.status == 3) {
            EXPECT_EQ(json.value(u"error").toString(), u"FT_GetStatus ERROR(2)") << c.name;
            EXPECT_EQ(json.value(u"verdict").toString(), u"board failed") << c.name;
        } else {
            EXPECT_EQ(json.value(u"verdict").toString(), u"pass") << c.name;
        }
    }
}

// A reader that stops reading a capture on standard output: a stop signal still ends the
// program, the chip closed, with what was kept told.
TEST(Kdr740FifoTest, ACaptureWhoseReaderStoppedStillStops) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("out"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opened before the program starts, because opening a named pipe for writing waits until it
    // has a reader. O_NONBLOCK keeps this side from waiting for a writer in turn. Nothing is ever
    // read from it.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    QProcess process;
    process.setProcessEnvironment(environment(kBoards));
    // Sends standard output straight into the pipe. Through QProcess's own channel the test would
    // read the data while it waits, and the pipe would never fill.
    process.setStandardOutputFile(fifo);
    process.start(QStringLiteral(KDR740_FIFO_BINARY),
                  {"capture", "-s", "CLEAN1", "-o", "-", "--seconds", "120"});
    ASSERT_TRUE(process.waitForStarted());
    // Long enough for the pipe and the writer's buffer to fill.
    process.waitForFinished(1500);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(kFinishMs));
    EXPECT_EQ(process.exitCode(), 128 + SIGINT);
    // Standard output carries the data and is stuck, so what was kept and the signal's name must
    // come on standard error.
    const QByteArray err = process.readAllStandardError();
    EXPECT_TRUE(err.contains("kept ")) << err.toStdString();
    EXPECT_TRUE(err.contains("stopped by SIGINT")) << err.toStdString();
    ::close(reader);
}

// send --pattern to a test peer that reads all it gets: stopped mid-stream, the run reports
// what went with the signal's status.
class SendStopBySignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SendStopBySignalTest, StopsCleanlyWithTheFiguresSoFar) {
    TestPeer peer(TestPeer::Kind::Unix);
    QProcess process;
    process.setProcessEnvironment(
        environment(QStringLiteral("PEER1,peer=") + QString::fromStdString(peer.address())));
    process.start(QStringLiteral(KDR740_FIFO_BINARY),
                  {"send", "-s", "PEER1", "--pattern", "prbs15", "--seconds", "120", "--json"});
    ASSERT_TRUE(peer.accept());
    // Waits for real data before the signal, so the stop falls in the middle of the stream. It
    // also gives the lower bound for the figure checked at the end.
    ASSERT_EQ(peer.receive(100000).size(), 100000u);
    // Goes on reading so that the program is not stuck on a full socket while it stops; here the
    // stop must work with a healthy board. A read that comes back short means the connection has
    // closed, and ends the thread.
    std::thread reader([&] {
        while (peer.receive(65536).size() == 65536) {
        }
    });
    ::kill(static_cast<pid_t>(process.processId()), GetParam().signalNumber);
    ASSERT_TRUE(process.waitForFinished(kFinishMs));
    reader.join();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 128 + GetParam().signalNumber);
    const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    EXPECT_EQ(json.value(u"signal").toString(), QString::fromLatin1(GetParam().signalName));
    EXPECT_EQ(json.value(u"verdict").toString(), u"stopped");
    EXPECT_EQ(stepsOf(json), kGoodSession);
    // The peer had 100000 bytes in hand before the signal, so a smaller figure would mean that the
    // report left out bytes already sent.
    EXPECT_GE(json.value(u"figures").toObject().value(u"bytes").toInteger(), 100000);
}

INSTANTIATE_TEST_SUITE_P(Signals, SendStopBySignalTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, "SIGINT"},
                                           SignalCase{"Terminate", SIGTERM, "SIGTERM"},
                                           SignalCase{"HangUp", SIGHUP, "SIGHUP"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
