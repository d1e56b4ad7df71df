// A clean run of every command says nothing is wrong: nothing on standard error, no warning
// in its JSON, and no message from the libraries underneath.
#include "ExitStatus.h"
#include "VirtualBoardCommandTest.h"

#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace kdr740::cli {
namespace {

// Kept at namespace scope because Qt takes a plain function pointer as its message handler, which
// can't carry a list of its own.
QStringList libraryMessages;

// While installed, this takes the place of Qt's own handler, so messages are collected here and
// not printed.
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message) {
    libraryMessages << message;
}

// The name becomes the end of the test's name, where googletest accepts letters, digits and
// underscores only. The arguments may hold {dir}, which is filled in when the test runs.
struct CleanCase {
    const char *name;
    QStringList args;
};

class CleanRunTest : public test::VirtualBoardCommandTest,
                     public ::testing::WithParamInterface<CleanCase> {};

// Runs one command line and looks for complaints in three places: standard error, the messages
// sent through Qt, and the warnings or error keys of the JSON.
TEST_P(CleanRunTest, PrintsNothingWrong) {
    // With three boards on the bus a command must say which it means, so every case except the
    // list ones passes -s.
    ASSERT_EQ(boards("ECHO;PRBS,pattern=prbs15,rate=100;UART,eeprom=uart").size(), 3u);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList args;
    // The cases are fixed before any temporary directory exists, so its path is put in here.
    // replace() edits in place and the parameter is const, hence the copy.
    for (const QString &arg : GetParam().args)
        args << QString(arg).replace(QStringLiteral("{dir}"), dir.path());
    // The list is shared by all the cases in the process, so what an earlier one left must go
    // first.
    libraryMessages.clear();
    const QtMessageHandler before = qInstallMessageHandler(keepMessage);
    const int status = run(args);
    // The former handler is put back before the first check, so that only messages from the
    // command itself are counted.
    qInstallMessageHandler(before);
    EXPECT_EQ(status, kExitPass) << console.out.toStdString() << console.err.toStdString();
    EXPECT_TRUE(console.err.isEmpty()) << console.err.toStdString();
    EXPECT_TRUE(libraryMessages.isEmpty()) << libraryMessages.join(u'\n').toStdString();
    const QJsonObject json = console.json();
    // Only a --json run prints an object worth searching; the text runs are judged by their
    // status, standard error and the messages.
    if (args.contains(u"--json")) {
        EXPECT_FALSE(json.contains(u"warnings")) << console.out.toStdString();
        EXPECT_FALSE(json.contains(u"error")) << console.out.toStdString();
    }
}

// Boards are matched to commands so that a pass is possible: PRBS sends the prbs15 that check
// expects, and ECHO returns what send and loopback give it. UART is used only to read its EEPROM,
// since the doctor fails a chip set up that way.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CleanRunTest,
    ::testing::Values(
        CleanCase{"List", {"list"}}, CleanCase{"ListJson", {"list", "--json"}},
        CleanCase{"Check", {"check", "-s", "PRBS", "--pattern", "prbs15", "--bytes", "100000"}},
        CleanCase{"CheckJson",
                  {"check", "-s", "PRBS", "--pattern", "prbs15", "--bytes", "100000", "--json"}},
        CleanCase{"CheckWithEvents",
                  {"check", "-s", "PRBS", "--pattern", "prbs15", "--bytes", "100000", "--events",
                   "{dir}/events.jsonl", "--json"}},
        CleanCase{"Capture", {"capture", "-s", "PRBS", "-o", "{dir}/run.bin", "--bytes", "1000"}},
        CleanCase{"CaptureJson",
                  {"capture", "-s", "PRBS", "-o", "{dir}/run.bin", "--bytes", "1000", "--events",
                   "{dir}/capture.jsonl", "--json"}},
        CleanCase{"Send", {"send", "-s", "ECHO", "--cr", "ping", "--expect", "ping"}},
        CleanCase{"SendJson", {"send", "-s", "ECHO", "ping", "--json"}},
        CleanCase{"SendPattern",
                  {"send", "-s", "ECHO", "--pattern", "prbs31", "--bytes", "100000"}},
        CleanCase{"SendPatternJson",
                  {"send", "-s", "ECHO", "--pattern", "prbs31", "--bytes", "100000", "--json"}},
        CleanCase{"Loopback",
                  {"loopback", "-s", "ECHO", "--pattern", "counter32", "--bytes", "100000"}},
        CleanCase{"LoopbackJson",
                  {"loopback", "-s", "ECHO", "--pattern", "prbs23", "--bytes", "100000", "--events",
                   "{dir}/loop.jsonl", "--json"}},
        CleanCase{"Eeprom", {"eeprom", "-s", "UART", "--json"}},
        CleanCase{"Doctor", {"doctor", "-s", "ECHO", "--json"}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kdr740::cli
