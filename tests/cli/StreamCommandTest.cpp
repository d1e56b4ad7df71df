// send --pattern and loopback on virtual boards: a board that checks what it receives, an
// echo with faults planted on the way in or out, a board that stops taking data.
#include "ExitStatus.h"
#include "VirtualBoardCommandTest.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace kdr740::cli {
namespace {

class StreamCommandTest : public test::VirtualBoardCommandTest {
protected:
    // A stall limit short enough for a board that stops taking data to end the run soon.
    static std::shared_ptr<device::VirtualBoard> board(const std::string &entry) {
        const auto added = boards(entry, [](device::VirtualBoardConfig &config) {
            config.stallLimit = std::chrono::milliseconds(300);
        });
        return added.empty() ? nullptr : added.front();
    }

    QJsonObject figures(const char *key = "figures") const {
        return console.json()[QLatin1String(key)].toObject();
    }
};

// What the board found in what was sent, as the checker's figures.
struct InboundCase {
    const char *name;
    const char *board;
    QStringList args;
    std::uint64_t bytes, checked, errors, gaps, missing, repeats;
};

class SendToCheckingBoardTest : public StreamCommandTest,
                                public ::testing::WithParamInterface<InboundCase> {};

TEST_P(SendToCheckingBoardTest, TheBoardFindsExactlyWhatWasPlanted) {
    const InboundCase &c = GetParam();
    auto checking = board(c.board);
    ASSERT_TRUE(checking);
    QStringList args{"send", "-s", "CHK", "--json"};
    args << c.args;
    ASSERT_EQ(run(args), kExitPass) << console.err.toStdString();
    EXPECT_EQ(console.json()[u"verdict"].toString(), u"pass");
    EXPECT_EQ(figures()[u"bytes"].toInteger(), 30000);
    const check::Figures f = checking->receivedFigures();
    EXPECT_EQ(f.bytes, c.bytes);
    EXPECT_EQ(f.checked, c.checked);
    EXPECT_EQ(f.errors, c.errors);
    EXPECT_EQ(f.gaps, c.gaps);
    EXPECT_EQ(f.missing, c.missing);
    EXPECT_EQ(f.repeats, c.repeats);
    EXPECT_EQ(f.lock_offset, std::optional<std::uint64_t>(0));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SendToCheckingBoardTest,
    ::testing::Values(InboundCase{"Clean",
                                  "CHK,expect=prbs23",
                                  {"--pattern", "prbs23", "--bytes", "30000"},
                                  30000,
                                  30000,
                                  0,
                                  0,
                                  0,
                                  0},
                      InboundCase{
                          "CleanLsbInverted",
                          "CHK,expect=prbs31",
                          {"--pattern", "prbs31", "--lsb-first", "--inverted", "--bytes", "30000"},
                          30000,
                          30000,
                          0,
                          0,
                          0,
                          0},
                      InboundCase{"CleanBigEndian",
                                  "CHK,expect=counter16",
                                  {"--pattern", "counter16", "--big-endian", "--bytes", "30000"},
                                  30000,
                                  30000,
                                  0,
                                  0,
                                  0,
                                  0},
                      // 16 bytes left out after 10000, 20000 passed on: 29968 arrive.
                      InboundCase{"DroppedOnTheWayIn",
                                  "CHK,expect=counter32,in-drop=16/10000",
                                  {"--pattern", "counter32", "--bytes", "30000"},
                                  29968,
                                  29968,
                                  0,
                                  2,
                                  32,
                                  0},
                      // The last 16 sent again after 12000 and 24000: 30032 arrive.
                      InboundCase{"RepeatedOnTheWayIn",
                                  "CHK,expect=counter32,in-repeat=16/12000",
                                  {"--pattern", "counter32", "--bytes", "30000"},
                                  30032,
                                  30032,
                                  0,
                                  0,
                                  0,
                                  2},
                      // Bytes 7000, 14000, ..., 28000 with a bit flipped.
                      InboundCase{"FlippedOnTheWayIn",
                                  "CHK,expect=counter32,in-flip=7000",
                                  {"--pattern", "counter32", "--bytes", "30000"},
                                  30000,
                                  30000,
                                  4,
                                  0,
                                  0,
                                  0}),
    [](const auto &info) { return std::string(info.param.name); });

// The echo's faults, on the way in or on the way out, reach the host's check alike.
struct EchoCase {
    const char *name;
    const char *board;
    int status;
    std::int64_t bytes, errors, gaps, missing, repeats;
};

class LoopbackTest : public StreamCommandTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(LoopbackTest, ChecksWhatComesBackAndThatAllOfItCame) {
    const EchoCase &c = GetParam();
    ASSERT_TRUE(board(c.board));
    EXPECT_EQ(run({"loopback", "-s", "ECHO", "--pattern", "counter32", "--bytes", "30000",
                   "--stall-limit", "0.2", "--json"}),
              c.status)
        << console.err.toStdString();
    const QJsonObject f = figures();
    EXPECT_EQ(f[u"bytes"].toInteger(), c.bytes);
    EXPECT_EQ(f[u"errors"].toInteger(), c.errors);
    EXPECT_EQ(f[u"gaps"].toInteger(), c.gaps);
    EXPECT_EQ(f[u"missing"].toInteger(), c.missing);
    EXPECT_EQ(f[u"repeats"].toInteger(), c.repeats);
    EXPECT_EQ(figures("sent")[u"bytes"].toInteger(), 30000);
    EXPECT_EQ(console.json()[u"verdict"].toString(),
              c.status == kExitPass ? QStringLiteral("pass") : QStringLiteral("fail"));
    if (c.status == kExitPass) {
        EXPECT_GT(figures("round_trip")[u"samples"].toInteger(), 0);
        EXPECT_TRUE(figures("round_trip")[u"median_ms"].isDouble());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LoopbackTest,
    ::testing::Values(
        EchoCase{"Clean", "ECHO", kExitPass, 30000, 0, 0, 0, 0},
        EchoCase{"DroppedOnTheWayIn", "ECHO,in-drop=16/10000", kExitFail, 29968, 0, 2, 32, 0},
        EchoCase{"DroppedOnTheWayOut", "ECHO,out-drop=16/10000", kExitFail, 29968, 0, 2, 32, 0},
        // Only the first 30000 back count: the repeats push the last 32 out.
        EchoCase{"RepeatedOnTheWayOut", "ECHO,out-repeat=16/12000", kExitFail, 30000, 0, 0, 0, 2},
        EchoCase{"FlippedOnTheWayIn", "ECHO,in-flip=7000", kExitFail, 30000, 4, 0, 0, 0},
        EchoCase{"FlippedOnTheWayOut", "ECHO,out-flip=7000", kExitFail, 30000, 4, 0, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StreamCommandTest, ALoopbackForSecondsGetsBackAllItSent) {
    ASSERT_TRUE(board("ECHO"));
    ASSERT_EQ(run({"loopback", "-s", "ECHO", "--pattern", "prbs7", "--seconds", "0.2", "--rate",
                   "1", "--json"}),
              kExitPass)
        << console.err.toStdString();
    const std::int64_t sent = figures("sent")[u"bytes"].toInteger();
    EXPECT_GT(sent, 0);
    // Paced at 1 MB/s: about 200000 bytes, never far more.
    EXPECT_LE(sent, 400000);
    EXPECT_EQ(figures()[u"bytes"].toInteger(), sent);
    EXPECT_EQ(figures()[u"checked"].toInteger(), sent);
}

// The board takes 1000 bytes and then no more: the run ends at the stall limit, failed,
// telling how much went, and the write it holds is let go then, not at the board's own 5 s.
TEST_F(StreamCommandTest, ABoardThatStopsTakingDataEndsTheRunAtTheStallLimit) {
    auto stuck = board("STUCK,take=1000");
    ASSERT_TRUE(stuck);
    EXPECT_EQ(run({"send", "-s", "STUCK", "--pattern", "counter8", "--seconds", "60",
                   "--stall-limit", "0.1", "--json"}),
              kExitFail);
    const QJsonObject json = console.json();
    EXPECT_EQ(json[u"verdict"].toString(), u"fail");
    EXPECT_EQ(figures()[u"bytes"].toInteger(), 1000);
    EXPECT_GE(figures()[u"longest_write"].toDouble(), 100.0);
    EXPECT_LT(figures()[u"longest_write"].toDouble(), 4000.0);
    EXPECT_TRUE(json[u"shortfalls"].toArray().first().toString().contains(u"1000 bytes went"))
        << console.out.toStdString();
    EXPECT_EQ(stuck->takeWritten().size(), 1000u);
    EXPECT_FALSE(stuck->isOpen());
}

TEST_F(StreamCommandTest, AFailingWriteIsTheBoardsFailure) {
    ASSERT_TRUE(board("BROKEN,fail=FT_Write"));
    EXPECT_EQ(run({"send", "-s", "BROKEN", "--pattern", "prbs15", "--bytes", "1000"}), kExitBoard);
    EXPECT_TRUE(console.err.contains("FT_Write failed after 0 bytes")) << console.err.toStdString();
}

TEST_F(StreamCommandTest, PrintsTheSendFiguresByName) {
    ASSERT_TRUE(board("ECHO"));
    ASSERT_EQ(run({"send", "-s", "ECHO", "--pattern", "counter8", "--bytes", "5000"}), kExitPass);
    const QString out = QString::fromUtf8(console.out);
    for (const char *line :
         {"pattern: counter8", "bytes: 5000", "average_rate: ", "longest_write: ", "verdict: pass"})
        EXPECT_TRUE(out.contains(QLatin1String(line))) << line << " in " << out.toStdString();
}

} // namespace
} // namespace kdr740::cli
