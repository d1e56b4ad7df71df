// The JSON every command prints: the fields each object carries, usage errors as JSON when a
// script asked for it, and the published schema in step with the figure table.
#include "Report.h"
#include "Commands.h"
#include "ExitStatus.h"
#include "FigureTable.h"
#include "RecordingConsole.h"
#include "SendFigures.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace kdr740::cli {
namespace {

// Reads the schema file whose path is built in, compares its figure definitions with two tables
// compiled into the program, then checks real report objects. One test passes reportJson a
// prepared invocation and figures; the parameterized one sends whole command lines through
// runCommandLine and reads what the recording console kept. The schema tests each load the file
// again and share nothing. A file that can't be read or parsed gives an empty object here, and the
// ASSERT at the top of each schema test then stops it.
QJsonObject schema() {
    QFile file(QStringLiteral(KDR740_JSON_SCHEMA));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return an object. After a failed open the code runs on, and the empty input fails the parse
    // check too.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << KDR740_JSON_SCHEMA;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.object();
}

// Compares both ways: the first loop finds table entries the schema lacks, the second finds schema
// entries the table has dropped.
TEST(ReportTest, SchemaNamesEveryFigureWithItsUnit) {
    const QJsonObject figures = schema()[u"$defs"][u"figures"][u"properties"].toObject();
    ASSERT_FALSE(figures.isEmpty());
    for (const check::FigureInfo &info : check::kFigureTable) {
        const QString name = QString::fromLatin1(info.name.data(), qsizetype(info.name.size()));
        ASSERT_TRUE(figures.contains(name)) << name.toStdString() << " is not in the schema";
        // A missing "unit" reads as an empty string, so it fails either branch below instead of
        // slipping through.
        const QString unit = figures[name][u"unit"].toString();
        // A plain count in the table has its unit named in the schema all the same.
        if (info.unit.empty())
            EXPECT_FALSE(unit.isEmpty()) << name.toStdString() << " has no unit in the schema";
        else
            EXPECT_EQ(unit.toStdString(), info.unit) << name.toStdString();
        EXPECT_FALSE(figures[name][u"description"].toString().isEmpty()) << name.toStdString();
    }
    for (const QString &name : figures.keys())
        EXPECT_TRUE(check::figureNamed(name.toStdString()))
            << name.toStdString() << " is in the schema but no longer a figure";
}

TEST(ReportTest, SchemaNamesEverySendFigureWithItsUnit) {
    const QJsonObject figures = schema()[u"$defs"][u"send_figures"][u"properties"].toObject();
    // Equal sizes stand in for the second loop of the test above: if every table name is found and
    // none occurs twice, the schema can hold no extra one.
    ASSERT_EQ(figures.size(), qsizetype(check::kSendFigureTable.size()));
    for (const check::SendFigureInfo &info : check::kSendFigureTable) {
        const QString name = QString::fromLatin1(info.name.data(), qsizetype(info.name.size()));
        ASSERT_TRUE(figures.contains(name)) << name.toStdString() << " is not in the schema";
        // Unlike the test above, a send figure without a unit in the table is not checked for one
        // in the schema.
        if (!info.unit.empty()) {
            EXPECT_EQ(figures[name][u"unit"].toString().toStdString(), info.unit);
        }
        EXPECT_FALSE(figures[name][u"description"].toString().isEmpty()) << name.toStdString();
    }
}

TEST(ReportTest, EveryObjectCarriesTheCommonFields) {
    Invocation invocation;
    invocation.command = Command::Capture;
    // The two clocks go back by different amounts: started_at should lie about 2 s in the past,
    // and the steady start puts elapsed_s at 1.5 or more.
    invocation.started.wall -= std::chrono::seconds(2);
    invocation.started.steady -= std::chrono::milliseconds(1500);
    check::Figures figures;
    figures.bytes = 1000;
    figures.average_rate = 2.5;
    const QJsonObject object =
        reportJson(invocation, kExitFail, {{QStringLiteral("output"), QStringLiteral("x.bin")}},
                   figuresJson(figures, {"bytes", "average_rate"}));
    EXPECT_EQ(object[u"command"].toString(), u"capture");
    EXPECT_EQ(object[u"exit_status"].toInt(), kExitFail);
    EXPECT_EQ(object[u"output"].toString(), u"x.bin");
    EXPECT_FALSE(object[u"version"].toString().isEmpty());
    EXPECT_GE(object[u"elapsed_s"].toDouble(), 1.5);
    // Wide enough for a slow machine, yet a value given in milliseconds, 1500 or more, would fail.
    EXPECT_LT(object[u"elapsed_s"].toDouble(), 60);
    const QString startedAt = object[u"started_at"].toString();
    EXPECT_TRUE(startedAt.endsWith(u'Z')) << startedAt.toStdString();
    const QDateTime when = QDateTime::fromString(startedAt, Qt::ISODateWithMs);
    ASSERT_TRUE(when.isValid()) << startedAt.toStdString();
    // secsTo gives about 2, so the difference is near 0. Local time wrongly marked Z would be off
    // by its UTC offset, 3600 s for one hour, and fail.
    EXPECT_LT(std::abs(when.secsTo(QDateTime::currentDateTimeUtc()) - 2), 30);
    // Compares the whole object, so a figure that was not asked for fails the test as much as a
    // wrong value.
    EXPECT_EQ(object[u"figures"].toObject(), (QJsonObject{{QStringLiteral("bytes"), 1000},
                                                          {QStringLiteral("average_rate"), 2.5}}));
}

struct UsageJsonCase {
    const char *name;
    // Without the program name, which the test puts in front.
    QStringList args;
    bool json;           // an object on standard output
    bool pretty;         // indented
    const char *command; // null: none
};

class UsageJsonTest : public ::testing::TestWithParam<UsageJsonCase> {};

TEST_P(UsageJsonTest, ComesAsJsonWhenAskedFor) {
    const UsageJsonCase &c = GetParam();
    test::RecordingConsole console;
    QStringList args = c.args;
    args.prepend(QStringLiteral("kdr740-fifo"));
    EXPECT_EQ(runCommandLine(args, console, nullptr), kExitUsage);
    // People read the error on standard error either way.
    EXPECT_TRUE(console.err.contains("Try '")) << console.err.toStdString();
    // Nothing may reach standard output here, and the checks below need an object to parse, so the
    // case ends early.
    if (!c.json) {
        EXPECT_TRUE(console.out.isEmpty()) << console.out.toStdString();
        return;
    }
    // Compact JSON is one line with one newline at its end. For pretty output the count is
    // compared with itself, so the next line alone decides.
    EXPECT_EQ(console.out.count('\n'), c.pretty ? console.out.count('\n') : 1);
    EXPECT_EQ(console.out.count('\n') > 1, c.pretty) << console.out.toStdString();
    const QJsonObject object = console.json();
    EXPECT_EQ(object[u"exit_status"].toInt(), kExitUsage);
    EXPECT_FALSE(object[u"error"].toString().isEmpty());
    EXPECT_TRUE(object[u"started_at"].isString());
    EXPECT_TRUE(object[u"elapsed_s"].isDouble());
    // With no known command the key must still be there, holding null: a missing key reads as
    // undefined, for which isNull() is false.
    if (c.command)
        EXPECT_EQ(object[u"command"].toString(), QLatin1String(c.command));
    else
        EXPECT_TRUE(object[u"command"].isNull());
}

// "Pretty" passes no --json, so --pretty alone must be enough to get an object. "UnknownOption"
// still expects "list", because the command was recognized before the option failed; "frobnicate"
// never was, so its command is null.
INSTANTIATE_TEST_SUITE_P(
    Invocations, UsageJsonTest,
    ::testing::Values(
        UsageJsonCase{"NoJson", {"check", "-s", "A"}, false, false, nullptr},
        UsageJsonCase{"Check", {"check", "-s", "A", "--json"}, true, false, "check"},
        UsageJsonCase{"Pretty", {"check", "--pretty", "-s", "A"}, true, true, "check"},
        UsageJsonCase{"UnknownCommand", {"frobnicate", "--json"}, true, false, nullptr},
        UsageJsonCase{"UnknownOption", {"list", "--json", "--bogus"}, true, false, "list"},
        // After "--" it is the text to send, not an option.
        UsageJsonCase{"TextAfterDashes",
                      {"send", "-s", "A", "--timeout", "1", "--", "--json"},
                      false,
                      false,
                      nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kdr740::cli
