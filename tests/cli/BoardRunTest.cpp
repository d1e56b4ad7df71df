// How a command's run on a board ends: with --stall-limit, about the limit after the last byte
// came, failed with the stall named.
#include "ExitStatus.h"
#include "VirtualBoardCommandTest.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <ostream>

namespace kdr740::cli {
namespace {

// Long enough that a run ending at twice the limit stands out from a slow machine's lateness.
constexpr double kStallLimitSeconds = 1.0;

struct StallCase {
    const char *name;
    QStringList args;
    const char *shortfallEnd; // how the one shortfall ends
};

void PrintTo(const StallCase &c, std::ostream *out) {
    *out << c.name;
}

class StallLimitTest : public test::VirtualBoardCommandTest,
                       public ::testing::WithParamInterface<StallCase> {};

// The board sends 1000 bytes right after the start-up drain, then nothing: the run's time,
// counted from the start of reception, is the stall that ended it.
TEST_P(StallLimitTest, EndsTheRunAboutTheLimitAfterTheLastByte) {
    const StallCase &c = GetParam();
    ASSERT_FALSE(boards("QUIET,pattern=counter8,count=1000").empty());
    QStringList args = c.args;
    args << "-s"
         << "QUIET"
         << "--seconds"
         << "60"
         << "--stall-limit" << QString::number(kStallLimitSeconds) << "--json";
    EXPECT_EQ(run(args), kExitFail) << console.err.toStdString();
    const QJsonObject json = console.json();
    const QJsonObject figures = json[u"figures"].toObject();
    EXPECT_EQ(figures[u"bytes"].toInteger(), 1000);
    const double elapsed = figures[u"elapsed"].toDouble();
    EXPECT_GE(elapsed, kStallLimitSeconds);
    EXPECT_LE(elapsed, 1.5 * kStallLimitSeconds + 0.1) << "the stall limit was overrun";
    const QJsonArray shortfalls = json[u"shortfalls"].toArray();
    ASSERT_EQ(shortfalls.size(), 1) << console.out.toStdString();
    EXPECT_TRUE(shortfalls.first().toString().endsWith(QLatin1String(c.shortfallEnd)))
        << shortfalls.first().toString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Commands, StallLimitTest,
                         ::testing::Values(StallCase{"Check", {"check"}, "reached stall_limit 1 s"},
                                           StallCase{"Capture",
                                                     {"capture", "-o", "/dev/null"},
                                                     "no data came for 1 s (--stall-limit)"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kdr740::cli
