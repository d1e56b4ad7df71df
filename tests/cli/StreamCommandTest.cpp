// send --pattern and loopback on virtual boards: a board that checks what it receives, an
// echo with faults planted on the way in or out, a board that stops taking data.
#include "ExitStatus.h"
#include "TestPeer.h"
#include "VirtualBoardCommandTest.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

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

// Each board, as a stream command sees it: the verdict and exit status it must give, and the
// shortfall that says why. A board that never echoes, echoes something else, or takes nothing
// never passes a loopback; a send passes only when the board took what was asked.
struct BoardCase {
    const char *name;
    const char *board;
    QStringList args;
    int status;
    const char *shortfall; // in one of the shortfalls; "" for a pass
};

class BoardVerdictTest : public StreamCommandTest,
                         public ::testing::WithParamInterface<BoardCase> {};

TEST_P(BoardVerdictTest, GivesTheVerdictTheBoardDeserves) {
    const BoardCase &c = GetParam();
    ASSERT_TRUE(board(c.board));
    QStringList args = c.args;
    args << "-s" << QString::fromLatin1(c.board).section(u',', 0, 0) << "--json";
    EXPECT_EQ(run(args), c.status) << console.out.toStdString() << console.err.toStdString();
    const QJsonObject json = console.json();
    EXPECT_EQ(json[u"exit_status"].toInt(), c.status);
    const QStringList shortfalls = json[u"shortfalls"].toVariant().toStringList();
    if (c.status == kExitPass) {
        EXPECT_TRUE(shortfalls.isEmpty()) << shortfalls.join(u"; ").toStdString();
        EXPECT_EQ(json[u"verdict"].toString(), u"pass");
    } else {
        EXPECT_EQ(json[u"verdict"].toString(), u"fail");
        EXPECT_TRUE(shortfalls.join(u"; ").contains(QLatin1String(c.shortfall)))
            << "wanted \"" << c.shortfall << "\" in " << shortfalls.join(u"; ").toStdString();
    }
}

const QStringList kLoopback{"loopback", "--pattern", "prbs31", "--bytes", "100000"};
const QStringList kSend{"send", "--pattern", "counter8", "--bytes", "100000"};

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardVerdictTest,
    ::testing::Values(
        BoardCase{"LoopbackClean", "ECHO", kLoopback, kExitPass, ""},
        BoardCase{"LoopbackCounter32Clean",
                  "ECHO",
                  {"loopback", "--pattern", "counter32", "--bytes", "100000"},
                  kExitPass,
                  ""},
        // Streams the very pattern by itself and echoes nothing.
        BoardCase{"NeverEchoes", "SELF,pattern=prbs31,rate=100", kLoopback, kExitFail,
                  "came back beyond"},
        BoardCase{"NeverEchoesTakesNothing", "SELFSTUCK,pattern=prbs31,rate=100,take=0",
                  kLoopback + QStringList{"--stall-limit", "0.3"}, kExitFail,
                  "the board took no data for 0.3 s (0 bytes went)"},
        BoardCase{"EchoesInverted", "INV,out-map=invert", kLoopback, kExitFail, "looks inverted"},
        BoardCase{"EchoesBitReversed", "REV,out-map=reverse", kLoopback, kExitFail,
                  "looks bit-reversed"},
        BoardCase{"EchoesByteSwapped", "SWAP,out-map=swap", kLoopback, kExitFail,
                  "looks byte-swapped"},
        BoardCase{"EchoesWithExtras", "EXTRA,out-extra=1000/100000", kLoopback, kExitFail,
                  "1000 bytes came back beyond the 100000 sent"},
        // The last 64 bytes are lost: the run ends without a stall limit all the same.
        BoardCase{"EchoesShort", "SHORT,out-drop=64/99936",
                  kLoopback + QStringList{"--stall-limit", "0"}, kExitFail,
                  "64 of 100000 bytes never came back"},
        BoardCase{"LoopbackBoardStops", "STOPS,take=1000",
                  kLoopback + QStringList{"--stall-limit", "0.3"}, kExitFail,
                  "the board took no data for 0.3 s (1000 bytes went)"},
        BoardCase{"SendClean", "ECHO", kSend, kExitPass, ""},
        BoardCase{"SendTakesNothingForSeconds",
                  "NOTHING,take=0",
                  {"send", "--pattern", "counter8", "--seconds", "0.5", "--stall-limit", "0"},
                  kExitFail,
                  "the board took no data"},
        // The stall limit decides, not the board's own write bound (0.3 s here).
        BoardCase{"SendBoardStops", "STOPS,take=1000", kSend + QStringList{"--stall-limit", "0.8"},
                  kExitFail, "the board took no data for 0.8 s (1000 bytes went)"},
        BoardCase{
            "SendSlowerThanAsked",
            "ECHO",
            {"send", "--pattern", "prbs15", "--bytes", "200000", "--rate", "1", "--min-rate", "5"},
            kExitFail,
            "sent average_rate"}),
    [](const auto &info) { return std::string(info.param.name); });

// A capture that got nothing has not captured what was asked of it.
TEST_F(StreamCommandTest, ACaptureOfNothingFails) {
    ASSERT_TRUE(board("QUIET"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(run({"capture", "-s", "QUIET", "-o", dir.filePath("none.bin"), "--seconds", "0.3",
                   "--json"}),
              kExitFail);
    EXPECT_TRUE(console.json()[u"shortfalls"].toVariant().toStringList().contains(u"no data came"))
        << console.out.toStdString();
}

// A board that replays what it got the last time it was opened: every run starts its pattern
// somewhere new, so an earlier run's bytes are no echo of this one.
TEST_F(StreamCommandTest, AnEchoOfAnEarlierRunFails) {
    device::test::TestPeer peer(device::test::TestPeer::Kind::Unix);
    ASSERT_TRUE(board("REPLAY,peer=" + peer.address()));
    constexpr std::size_t kBytes = 20000;
    device::test::Bytes first;
    std::thread board([&peer, &first] {
        // The first run is echoed as it comes; the second gets the first one's bytes.
        if (!peer.accept())
            return;
        first = peer.receive(kBytes);
        peer.send(first);
        if (!peer.accept())
            return;
        peer.receive(kBytes);
        peer.send(first);
    });
    const QStringList args{"loopback",  "-s",      "REPLAY", "--pattern",
                           "counter32", "--bytes", "20000",  "--json"};
    EXPECT_EQ(run(args), kExitPass) << console.out.toStdString();
    const qint64 firstStart = console.json()[u"start"].toInteger();
    EXPECT_EQ(run(args), kExitFail) << console.out.toStdString();
    board.join();
    EXPECT_NE(console.json()[u"start"].toInteger(), firstStart);
    EXPECT_TRUE(console.json()[u"shortfalls"].toVariant().toStringList().join(u"; ").contains(
        u"not from where this run started it"))
        << console.out.toStdString();
}

// A board that takes data slowly but steadily is no failure, however long a write takes.
TEST_F(StreamCommandTest, ASlowSteadyBoardPasses) {
    device::test::TestPeer peer(device::test::TestPeer::Kind::Unix);
    ASSERT_TRUE(board("SLOW,peer=" + peer.address()));
    constexpr std::size_t kBytes = 300000;
    std::thread board([&peer] {
        if (!peer.accept())
            return;
        // About 150 kB/s.
        for (std::size_t got = 0; got < kBytes;) {
            const std::size_t n = peer.receive(std::min<std::size_t>(1500, kBytes - got)).size();
            if (n == 0)
                return;
            got += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_EQ(run({"send", "-s", "SLOW", "--pattern", "prbs7", "--bytes", "300000", "--stall-limit",
                   "1", "--json"}),
              kExitPass)
        << console.out.toStdString();
    board.join();
    EXPECT_EQ(figures()[u"bytes"].toInteger(), 300000);
}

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
