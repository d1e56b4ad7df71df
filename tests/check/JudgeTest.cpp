// The one judge: figures and limits to verdict and shortfalls.
#include "JudgeCases.h"

#include <gtest/gtest.h>

namespace kdr740::check {
namespace {

using kdr740::testing::JudgeCase;

// Puts each row of the shared case table through the judge twice: with the row's own limits for
// the exact shortfall texts, then with kDefaultLimits for the live state. A row's `live` must
// therefore fit the default limits, whatever limits it carries.
class JudgeTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeTest, NamesEveryShortfall) {
    const Judgement j = judge(GetParam().figures, GetParam().limits);
    // Compared whole, so wording, order and count all matter.
    EXPECT_EQ(j.texts(), GetParam().shortfalls);
    EXPECT_EQ(j.pass(), GetParam().shortfalls.empty());
}

TEST_P(JudgeTest, ALiveViewWaitsOnlyWhileNothingIsWrong) {
    const Judgement j = judge(GetParam().figures, kDefaultLimits);
    const bool checking = GetParam().figures.pattern != Pattern::None;
    switch (GetParam().live) {
    case JudgeCase::Live::Good:
        // With Pattern::None the second operand is true, so such a row is accepted whether or not
        // it passes.
        EXPECT_TRUE(j.pass() || !checking);
        break;
    case JudgeCase::Live::Searching:
        EXPECT_TRUE(j.waiting());
        break;
    case JudgeCase::Live::Faulty:
        EXPECT_FALSE(j.pass());
        // A fault must not be reported as still waiting.
        EXPECT_FALSE(j.waiting());
        break;
    }
}

// GoogleTest needs these names unique, of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, JudgeTest, ::testing::ValuesIn(kdr740::testing::judgeCases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kdr740::check
