// kdr740-fifo on an emulated FT232H, through real libusb and libftdi: a check of a board
// streaming a counter, a send answered by the chip's loopback, a pattern streamed to it, and a
// board that stops taking data.
#include "LoopbackChipFixture.h"

#include "Commands.h"
#include "ExitStatus.h"
#include "RecordingConsole.h"

#include <QJsonArray>

namespace kdr740::device {
namespace {

using cli::test::RecordingConsole;

class CommandLineOnChip : public LoopbackChipFixture {
protected:
    int run(QStringList args) {
        args.prepend(QStringLiteral("kdr740-fifo"));
        return cli::runCommandLine(args, console, nullptr);
    }
    RecordingConsole console;
};

TEST_F(CommandLineOnChip, ChecksEveryByteOfAStreamingBoard) {
    chip.setLoopback(false);
    chip.setStream([next = std::uint8_t{0}](std::uint8_t *out, std::size_t max) mutable {
        for (std::size_t i = 0; i < max; ++i)
            out[i] = next++;
        return max;
    });
    ASSERT_EQ(
        run({"check", "-s", "FT7KDR01", "--pattern", "counter8", "--bytes", "2000000", "--json"}),
        cli::kExitPass)
        << console.err.toStdString() << console.out.toStdString();
    const QJsonObject json = console.json();
    const QJsonObject figures = json[u"figures"].toObject();
    EXPECT_EQ(figures[u"bytes"].toInteger(), 2000000);
    EXPECT_EQ(figures[u"checked"].toInteger(), 2000000);
    EXPECT_EQ(figures[u"errors"].toInteger(), 0);
    EXPECT_EQ(figures[u"gaps"].toInteger(), 0);
    const QJsonArray steps = json[u"steps"].toArray();
    ASSERT_EQ(steps.size(), 8);
    for (const QJsonValue &step : steps)
        EXPECT_TRUE(step[u"ok"].toBool()) << step[u"step"].toString().toStdString();
    chip.setStream({});
}

TEST_F(CommandLineOnChip, SendsAndHearsTheEcho) {
    ASSERT_EQ(
        run({"send", "-s", "FT7KDR01", "--cr", "--lf", "KDR-740", "--expect", "740\r\n", "--json"}),
        cli::kExitPass)
        << console.err.toStdString() << console.out.toStdString();
    EXPECT_EQ(console.json()[u"received"].toString(), u"KDR-740\\r\\n");
    // The session ended as the window's FIFO CLOSE ends it: the bit mode reset last.
    const auto requests = chip.vendorRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().request, testing::ftdiRequest::kSetBitMode);
    EXPECT_EQ(requests.back().value & 0xFF00, 0);
}

TEST_F(CommandLineOnChip, StreamsAPatternToTheBoardWholeAndInOrder) {
    chip.setLoopback(false);
    ASSERT_EQ(
        run({"send", "-s", "FT7KDR01", "--pattern", "counter8", "--bytes", "1000003", "--json"}),
        cli::kExitPass)
        << console.err.toStdString() << console.out.toStdString();
    const std::vector<std::uint8_t> written = chip.takeWritten();
    ASSERT_EQ(written.size(), 1000003u);
    for (std::size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ(written[i], static_cast<std::uint8_t>(i)) << "at " << i;
}

// The run ends at its stall limit and the write the board holds is let go then, not at the
// backend's own 5 s limit; what went is told.
TEST_F(CommandLineOnChip, ABoardThatStopsTakingDataEndsTheSendAtTheStallLimit) {
    chip.setLoopback(false);
    chip.setTakingOut(false);
    EXPECT_EQ(run({"send", "-s", "FT7KDR01", "--pattern", "prbs15", "--seconds", "60",
                   "--stall-limit", "0.2", "--json"}),
              cli::kExitFail)
        << console.err.toStdString() << console.out.toStdString();
    const QJsonObject figures = console.json()[u"figures"].toObject();
    EXPECT_EQ(figures[u"bytes"].toInteger(), 0);
    EXPECT_GE(figures[u"longest_write"].toDouble(), 200.0);
    EXPECT_LT(figures[u"longest_write"].toDouble(), 4000.0);
    chip.setTakingOut(true);
    EXPECT_TRUE(chip.takeWritten().empty());
}

} // namespace
} // namespace kdr740::device
