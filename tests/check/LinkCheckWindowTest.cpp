// "Link Check..." in the real window, on virtual pattern boards with faults injected: the
// figures shown against the exact figures, the verdict, and the check's life with its window.
#include "LinkCheckWindow.h"
#include "CheckEvent.h"
#include "ContextMenu.h"
#include "EventListModel.h"
#include "FigureTable.h"
#include "FileCapture.h"
#include "JudgeCases.h"
#include "ReceiveTaps.h"
#include "Session.h"
#include "StartLine.h"
#include "Wait.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <map>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using kdr740::LinkCheckWindow;
using kdr740::check::Pattern;
using kdr740::device::PatternStreamConfig;
using kdr740::device::VirtualBoardConfig;

namespace {

using kdr740::testing::kWaitMs;

QStringList figureNames() {
    QStringList names;
    for (const kdr740::check::FigureInfo &info : kdr740::check::kFigureTable)
        names << QString::fromLatin1(info.name);
    return names;
}

constexpr std::string_view kPython = KDR740_DEBIAN_PYTHON3;

// What the published schema finds wrong with a saved report, as the script that checks the
// command line's output sees it; empty when nothing.
QString schemaProblems(const QString &path) {
    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QString::fromUtf8(kPython.data(), qsizetype(kPython.size())),
                 {QStringLiteral(KDR740_JSON_SCHEMA_CHECK), QStringLiteral("--saved"),
                  QStringLiteral(KDR740_JSON_SCHEMA), path});
    if (!python.waitForFinished(kWaitMs))
        return QStringLiteral("the schema check did not end: ") + python.errorString();
    const QString said = QString::fromUtf8(python.readAll());
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return said.isEmpty() ? QStringLiteral("the schema check failed") : said;
    return QString();
}

QJsonObject readJson(const QString &path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class LinkCheckWindowTest : public WindowFixture {
protected:
    // A board that sends `count` bytes of a pattern from the start-up drain's last purge.
    static VirtualBoardConfig patternBoard(Pattern pattern, std::uint64_t count) {
        VirtualBoardConfig config;
        config.serial = "PATTERN1";
        config.stream = PatternStreamConfig{};
        config.stream->pattern = pattern;
        config.stream->rate = 50;
        config.stream->count = count;
        return config;
    }

    LinkCheckWindow *openCheck() {
        const QStringList offered =
            pickFromContextMenu(window->Memo_rcv->viewport(), QStringLiteral("Link Check..."));
        EXPECT_TRUE(offered.contains(QStringLiteral("Save As...")))
            << offered.join(", ").toStdString();
        EXPECT_TRUE(offered.contains(QStringLiteral("Link Check...")))
            << offered.join(", ").toStdString();
        return window->findChild<LinkCheckWindow *>();
    }

    // FIFO OPEN with a newline code that matches no byte: the view then shows one
    // character per byte.
    void startSession() {
        window->ComboBox_kaich->setEditText(QStringLiteral("0xff"));
        window->RadioButton1->setChecked(true);
        window->Button_FIFOOpenClick(nullptr);
        ASSERT_EQ(guardStates(), kOpen);
        ASSERT_TRUE(startLineShown(*window->Memo_rcv));
    }

    qint64 shownAfterStart() const {
        const QString text = window->Memo_rcv->text();
        return text.size() - (text.indexOf(kStartLine) + kStartLine.size());
    }

    static QString figure(LinkCheckWindow *check, const char *name) {
        return check->field(QString::fromLatin1(name))->text();
    }

    static std::map<std::string, std::string> figures(LinkCheckWindow *check,
                                                      std::initializer_list<const char *> names) {
        check->refresh();
        std::map<std::string, std::string> out;
        for (const char *name : names)
            out[name] = figure(check, name).toStdString();
        return out;
    }

    static bool waitForBytes(LinkCheckWindow *check, std::uint64_t count) {
        return QTest::qWaitFor([&] { return figure(check, "bytes") == grouped(count); }, kWaitMs);
    }
    // Counts as the window shows them: "200 000".
    static QString grouped(std::uint64_t count) {
        return QString::fromStdString(kdr740::check::groupedCount(count, ' '));
    }
    // Holds by why ("held: start-up drain"): how often a busy view holds the worker depends on
    // the machine's load, the drain does not.
    static std::map<std::string, int> eventKinds(LinkCheckWindow *check) {
        std::map<std::string, int> kinds;
        for (const kdr740::check::CheckEvent &e : check->events()->events()) {
            std::string kind(kdr740::check::eventKindName(e.kind));
            if (e.kind == kdr740::check::CheckEvent::Kind::Held)
                kind += ": " + std::string(kdr740::check::holdName(e.hold));
            ++kinds[kind];
        }
        return kinds;
    }
};

TEST_F(LinkCheckWindowTest, FiguresAreLabelledReadOnlyFieldsNamedAfterThemselves) {
    open();
    const qsizetype formWidgets = window->findChildren<QWidget *>().size();
    LinkCheckWindow *check = openCheck();
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isWindow());
    EXPECT_TRUE(check->isVisible());
    EXPECT_EQ(window->findChildren<QWidget *>().size() - check->findChildren<QWidget *>().size() -
                  1,
              formWidgets)
        << "the main window's form stays as it is";
    QStringList patterns;
    for (int i = 0; i < check->patternBox()->count(); ++i)
        patterns << check->patternBox()->itemText(i);
    EXPECT_EQ(patterns, (QStringList{"none", "counter8", "counter16", "counter32", "prbs7",
                                     "prbs15", "prbs23", "prbs31"}));
    auto *form = check->findChild<QFormLayout *>(QStringLiteral("figures"));
    ASSERT_NE(form, nullptr);
    const QStringList kFigureNames = figureNames();
    ASSERT_EQ(form->rowCount(), kFigureNames.size());
    for (int row = 0; row < form->rowCount(); ++row) {
        auto *field =
            qobject_cast<QLineEdit *>(form->itemAt(row, QFormLayout::FieldRole)->widget());
        auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        ASSERT_TRUE(field && label);
        EXPECT_EQ(field->accessibleName(), kFigureNames[row]);
        EXPECT_EQ(label->text(), kFigureNames[row]);
        EXPECT_TRUE(field->isReadOnly());
    }
    EXPECT_EQ(figure(check, "first_error_offset"), "none");
    EXPECT_EQ(figure(check, "lock_offset"), "none");
}

// A counter board that drops, repeats and flips: every fault counted where it happened,
// while the view shows every byte.
TEST_F(LinkCheckWindowTest, CounterBoardWithFaults) {
    VirtualBoardConfig config = patternBoard(Pattern::Counter16, 200000);
    config.stream->drop = {20, 50000};
    config.stream->repeat = {30, 70000};
    config.stream->flip = 80000;
    boardAndWindow(config);
    LinkCheckWindow *check = openCheck();
    ASSERT_NE(check, nullptr);
    check->patternBox()->setCurrentText(QStringLiteral("counter16"));
    startSession();
    ASSERT_TRUE(waitForBytes(check, 200000)) << figure(check, "bytes").toStdString();

    using Figures = std::map<std::string, std::string>;
    EXPECT_EQ(figures(check, {"bytes", "checked", "errors", "bit_errors", "gaps", "missing",
                              "repeats", "resyncs", "lock_offset", "first_error_offset"}),
              (Figures{{"bytes", "200 000"},
                       {"checked", "200 000"},
                       {"errors", "2"},
                       {"bit_errors", "2"},
                       {"gaps", "3"},
                       {"missing", "60"},
                       {"repeats", "2"},
                       {"resyncs", "0"},
                       {"lock_offset", "0"},
                       {"first_error_offset", "79 999"}}));
    EXPECT_EQ(figure(check, "bit_error_ratio"), QString::asprintf("%.2e", 2.0 / (8 * 200000.0)));
    // Every fault in the event list, where it happened, after the start-up drain's hold.
    auto kinds = eventKinds(check);
    EXPECT_EQ(kinds["gap"], 3);
    EXPECT_EQ(kinds["repeat"], 2);
    EXPECT_EQ(kinds["error"], 2);
    EXPECT_EQ(kinds["held: start-up drain"], 1);
    const auto &events = check->events()->events();
    EXPECT_EQ(events.front().kind, kdr740::check::CheckEvent::Kind::Held);
    EXPECT_EQ(events.front().hold, kdr740::check::CheckEvent::Hold::StartUpDrain);
    std::uint64_t firstError = 0;
    for (const auto &e : events)
        if (e.kind == kdr740::check::CheckEvent::Kind::Error && firstError == 0)
            firstError = e.offset;
    EXPECT_EQ(firstError, 79999u);

    EXPECT_TRUE(QTest::qWaitFor([&] { return shownAfterStart() == 200000; }, kWaitMs))
        << shownAfterStart();
    // Closed, the check judges what came: the board's silence since is no longer watched.
    window->Button_FIFOCloseClick(nullptr);
    check->refresh();
    // The faults by name; a slow machine may add the stall before the close.
    const QString verdict = check->verdictLabel()->text();
    EXPECT_TRUE(verdict.startsWith("Link FAULTY (counter16): errors 2 > max_errors 0; gaps 3 "
                                   "(missing 60 bytes); repeats 2"))
        << verdict.toStdString();

    // The saved report: what the command line's check prints for the same run, with the
    // events and the timeline.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.json"));
    ASSERT_TRUE(check->saveReport(path));
    const QJsonObject report = readJson(path);
    EXPECT_EQ(report["command"].toString(), "check");
    EXPECT_FALSE(report["version"].toString().isEmpty());
    EXPECT_EQ(report["exit_status"].toInt(), 1);
    EXPECT_EQ(report["serial"].toString(), "PATTERN1");
    EXPECT_EQ(report["mode"].toString(), "sync");
    QStringList steps;
    for (const QJsonValue &step : report["steps"].toArray())
        steps << step["step"].toString() + u' ' + step["line"].toString();
    EXPECT_EQ(steps.first(), "open_by_serial FT_OPEN_BY_SERIAL_NUMBER : OK");
    EXPECT_TRUE(steps.contains("fifo_open FifoOpen() : OK")) << steps.join(", ").toStdString();
    EXPECT_EQ(steps.last(), "fifo_close FifoClose() : OK");
    EXPECT_EQ(report["pattern"].toString(), "counter16");
    EXPECT_EQ(report["verdict"].toString(), "fail");
    EXPECT_EQ(report["shortfalls"][0].toString(), "errors 2 > max_errors 0");
    EXPECT_EQ(report["figures"]["errors"].toInt(), 2);
    EXPECT_EQ(report["figures"]["missing"].toInt(), 60);
    EXPECT_EQ(report["limits"]["max_errors"].toInt(), 0);
    EXPECT_EQ(report["limits"]["stall_limit"].toDouble(), 5.0);
    EXPECT_EQ(report["events"].toArray().size(), qsizetype(events.size()));
    EXPECT_EQ(report["events_left_out"].toInt(), 0);
    qint64 timelineBytes = 0;
    for (const QJsonValue &bytes : report["timeline"]["bytes"].toArray())
        timelineBytes += bytes.toInteger();
    EXPECT_EQ(timelineBytes, 200000);
    if (!kPython.empty()) {
        EXPECT_EQ(schemaProblems(path), QString());
    }

    // Copy puts the list on the clipboard, a heading first.
    check->copyEvents();
    const QStringList copied = QApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(copied.size(), qsizetype(events.size()) + 1);
    EXPECT_TRUE(copied.filter(QStringLiteral("\tgap\t20 bytes")).size() == 3)
        << copied.join("|").toStdString();
    EXPECT_GT(figure(check, "average_rate").section(u' ', 0, 0).toDouble(), 0.0);
    EXPECT_TRUE(check->field("errors")->styleSheet().contains("color"));
}

// A board that falls silent for a second: a stall, but nothing wrong with the data.
TEST_F(LinkCheckWindowTest, StallShowsAsLongestStall) {
    VirtualBoardConfig config = patternBoard(Pattern::Counter8, 60000);
    // Slow, and after few bytes, so reception has caught up with the board when it stalls.
    config.stream->rate = 2;
    config.stream->stall = {1000, 40000};
    boardAndWindow(config);
    LinkCheckWindow *check = openCheck();
    ASSERT_NE(check, nullptr);
    check->patternBox()->setCurrentText(QStringLiteral("counter8"));
    startSession();
    ASSERT_TRUE(waitForBytes(check, 60000));
    window->Button_FIFOCloseClick(nullptr);
    check->refresh();
    // Less by however far reception lagged behind the board when the stall began.
    EXPECT_GE(figure(check, "longest_stall").section(u' ', 0, 0).toDouble(), 500.0)
        << figure(check, "longest_stall").toStdString();
    EXPECT_EQ(figure(check, "checked"), "60 000");
    EXPECT_EQ(check->verdictLabel()->text(), "Link good: counter8, no error");
}

// A PRBS only tells that it resynced; the variant is found at lock-on.
TEST_F(LinkCheckWindowTest, PrbsBoardWithDropsResyncs) {
    VirtualBoardConfig config = patternBoard(Pattern::Prbs31, 300000);
    config.stream->variant = {false, true, false};
    config.stream->drop = {100, 100000};
    boardAndWindow(config);
    LinkCheckWindow *check = openCheck();
    ASSERT_NE(check, nullptr);
    check->patternBox()->setCurrentText(QStringLiteral("prbs31"));
    startSession();
    ASSERT_TRUE(waitForBytes(check, 300000));
    using Figures = std::map<std::string, std::string>;
    EXPECT_EQ(figures(check, {"checked", "errors", "gaps", "repeats", "resyncs", "lock_offset"}),
              (Figures{{"checked", "300 000"},
                       {"errors", "0"},
                       {"gaps", "0"},
                       {"repeats", "0"},
                       {"resyncs", "2"},
                       {"lock_offset", "0"}}));
    window->Button_FIFOCloseClick(nullptr);
    check->refresh();
    EXPECT_TRUE(
        check->verdictLabel()->text().startsWith("Link FAULTY (prbs31): resyncs 2 > max_resyncs 0"))
        << check->verdictLabel()->text().toStdString();
    bool variantShown = false;
    for (QLabel *label : check->findChildren<QLabel *>())
        variantShown = variantShown || label->text() == "Found: prbs31, LSB first, inverted";
    EXPECT_TRUE(variantShown);
}

// A clean link says so; Reset and closing start afresh, and closing stops the check.
TEST_F(LinkCheckWindowTest, GoodLinkResetAndCloseStartAfresh) {
    boardAndWindow(patternBoard(Pattern::Prbs15, 100000));
    LinkCheckWindow *check = openCheck();
    ASSERT_NE(check, nullptr);
    check->patternBox()->setCurrentText(QStringLiteral("prbs15"));
    startSession();
    ASSERT_TRUE(waitForBytes(check, 100000));
    window->Button_FIFOCloseClick(nullptr);
    check->refresh();
    EXPECT_EQ(figure(check, "checked"), "100 000");
    EXPECT_EQ(figure(check, "errors"), "0");
    EXPECT_EQ(check->verdictLabel()->text(), "Link good: prbs15, MSB first, no error");
    EXPECT_TRUE(check->field("errors")->styleSheet().isEmpty());

    const int width = check->width();
    check->resetButton()->click();
    // The verdict changed; the window's width did not.
    QCoreApplication::processEvents();
    EXPECT_EQ(check->width(), width);
    EXPECT_EQ(check->events()->rowCount(), 0);
    EXPECT_EQ(figure(check, "bytes"), "0");
    EXPECT_EQ(figure(check, "lock_offset"), "none");
    EXPECT_TRUE(check->verdictLabel()->text().startsWith("No data for "))
        << check->verdictLabel()->text().toStdString();

    EXPECT_FALSE(window->receiveTaps().empty());
    check->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->receiveTaps().empty()) << "closing stops the check";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<LinkCheckWindow *>(), nullptr);

    // Again: a fresh check with the pattern chosen last.
    window->Memo_rcv->setFocus();
    LinkCheckWindow *again = openCheck();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->patternBox()->currentText(), "prbs15");
    EXPECT_EQ(figure(again, "bytes"), "0");
    EXPECT_FALSE(window->receiveTaps().empty());
}

// A full view no longer holds a check or a capture: both get every byte, the view says it
// shows no more, and Memo Clear lets it show again.
TEST_F(LinkCheckWindowTest, AFullViewHoldsNeitherTheCheckNorTheCapture) {
    auto board = boardAndWindow(patternBoard(Pattern::Counter16, 200000));
    LinkCheckWindow *check = openCheck();
    ASSERT_NE(check, nullptr);
    check->patternBox()->setCurrentText(QStringLiteral("counter16"));
    QTemporaryDir dir;
    const QString capturePath = dir.filePath(QStringLiteral("capture.bin"));
    ASSERT_TRUE(window->fileCapture()->startTo(capturePath));
    window->setRecvViewLimit(20000);
    startSession();
    ASSERT_TRUE(waitForBytes(check, 200000)) << figure(check, "bytes").toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->fileCapture()->writer()->bytesTaken() == 200000; }, kWaitMs));
    EXPECT_EQ(figure(check, "checked"), "200 000");
    EXPECT_EQ(figure(check, "errors"), "0");
    EXPECT_EQ(window->Memo_rcv->text().count(kdr740::Session::kViewFullLine), 1);
    EXPECT_FALSE(window->Memo_rcv->text().contains(kdr740::Session::kReceptionPausedLine));
    EXPECT_LT(window->Memo_rcv->characterCount(), 200000);
    EXPECT_EQ(eventKinds(check)["held: start-up drain"], 1);

    window->Button_MemoClearClick(nullptr);
    board->send({'x', 'y'});
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->Memo_rcv->text().endsWith("xy"); }, kWaitMs))
        << window->Memo_rcv->text().right(80).toStdString();
    window->fileCapture()->stop();
    window->Button_FIFOCloseClick(nullptr);
    QFile captured(capturePath);
    ASSERT_TRUE(captured.open(QIODevice::ReadOnly));
    EXPECT_EQ(captured.size(), 200002);
}

// The verdict line says what the judge says with the check's default limits, for every case
// of its table, naming every shortfall of a fault.
class LinkCheckVerdictTest : public ::testing::TestWithParam<kdr740::testing::JudgeCase> {};

TEST_P(LinkCheckVerdictTest, FollowsTheJudge) {
    using Live = kdr740::testing::JudgeCase::Live;
    const auto &c = GetParam();
    const QString line = LinkCheckWindow::verdictLine(c.figures, true);
    if (c.figures.bytes == 0) {
        EXPECT_EQ(line, "No data for 0 s");
        return;
    }
    if (c.figures.pattern == Pattern::None && c.live == Live::Good) {
        EXPECT_EQ(line, "No pattern: counting bytes and rate only");
        return;
    }
    const char *start = c.live == Live::Good        ? "Link good: "
                        : c.live == Live::Searching ? "Searching for "
                                                    : "Link FAULTY (";
    EXPECT_TRUE(line.startsWith(QLatin1String(start))) << line.toStdString();
    if (c.live == Live::Faulty) {
        QStringList named;
        for (const std::string &text :
             kdr740::check::judge(c.figures, kdr740::check::kDefaultLimits).texts())
            named << QString::fromStdString(text);
        EXPECT_TRUE(line.endsWith(QStringLiteral("): ") + named.join(QStringLiteral("; "))))
            << line.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LinkCheckVerdictTest,
                         ::testing::ValuesIn(kdr740::testing::judgeCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The verdict line for figures as a session receives them or not: a pause of a second or
// more, or no byte yet, is told as such; otherwise the judge's verdict, faults named.
TEST(LinkCheckVerdictLineTest, NamesNoDataAndEveryShortfall) {
    using kdr740::check::Figures;
    using kdr740::testing::lockedOn;
    using std::chrono::milliseconds;
    struct Case {
        const char *name;
        Figures figures;
        bool receiving;
        QString line;
    };
    auto change = [](Figures f, auto how) {
        how(f);
        return f;
    };
    const Figures prbs = lockedOn(1000);
    Figures counter = lockedOn(1000);
    counter.pattern = Pattern::Counter32;
    const Case cases[] = {
        {"none yet", change(Figures{}, [](Figures &f) { f.since_last_byte = milliseconds(3700); }),
         false, "No data for 3 s"},
        {"a pause of 22.7 s",
         change(prbs,
                [](Figures &f) { f.since_last_byte = f.longest_stall = milliseconds(22700); }),
         true, "No data for 22 s"},
        {"a pause under a second",
         change(prbs, [](Figures &f) { f.since_last_byte = milliseconds(990); }), true,
         "Link good: prbs31, MSB first, no error"},
        {"no session: the verdict stands",
         change(prbs,
                [](Figures &f) {
                    f.since_last_byte = milliseconds(30000);
                    f.longest_stall = milliseconds(200);
                }),
         false, "Link good: prbs31, MSB first, no error"},
        {"data again after a stall past the limit",
         change(prbs,
                [](Figures &f) {
                    f.since_last_byte = milliseconds(10);
                    f.longest_stall = milliseconds(22700);
                }),
         true, "Link FAULTY (prbs31): longest_stall 22700.0 ms reached stall_limit 5 s"},
        {"faults",
         change(counter,
                [](Figures &f) {
                    f.gaps = 3;
                    f.missing = 192;
                    f.errors = 2;
                }),
         true, "Link FAULTY (counter32): errors 2 > max_errors 0; gaps 3 (missing 192 bytes)"},
        {"no pattern, a stall past the limit",
         change(Figures{},
                [](Figures &f) {
                    f.bytes = 10;
                    f.longest_stall = milliseconds(6000);
                }),
         true, "Link FAULTY (no pattern): longest_stall 6000.0 ms reached stall_limit 5 s"},
        {"searching",
         change(prbs,
                [](Figures &f) {
                    f.lock_offset.reset();
                    f.locked = false;
                }),
         true, "Searching for prbs31..."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LinkCheckWindow::verdictLine(c.figures, c.receiving), c.line) << c.name;
}

// A Link Check window on taps of its own and a clock the test moves: no board, no session.
class LinkCheckOnClockTest : public ::testing::Test {
protected:
    using Time = std::chrono::nanoseconds;

    void SetUp() override {
        check = std::make_unique<LinkCheckWindow>(
            taps, [this] { return receiving; }, nullptr, [this] { return now; });
        check->patternBox()->setCurrentText(QStringLiteral("counter8"));
    }

    // `count` bytes of counter8 arriving now, from where the last feed ended; `skip` bytes of
    // the counter are left out first.
    void feed(std::size_t count, std::size_t skip = 0) {
        next_ += skip;
        std::vector<std::uint8_t> bytes(count);
        for (std::uint8_t &byte : bytes)
            byte = static_cast<std::uint8_t>(next_++);
        taps.feed(bytes.data(), bytes.size());
    }
    QString verdict() {
        check->refresh();
        return check->verdictLabel()->text();
    }

    ReceiveTaps taps;
    bool receiving = true;
    Time now = std::chrono::hours(1);
    std::unique_ptr<LinkCheckWindow> check;

private:
    std::size_t next_ = 0;
};

// No data is told as it lasts; once data comes again, a stall past the limit fails the check,
// named in the banner and in the saved report, as the command line's check would judge it.
TEST_F(LinkCheckOnClockTest, NoDataThenAStallPastTheLimitFails) {
    using std::chrono::milliseconds;
    EXPECT_EQ(verdict(), "No data for 0 s");
    now += milliseconds(2500);
    EXPECT_EQ(verdict(), "No data for 2 s");
    feed(256);
    EXPECT_EQ(verdict(), "Link good: counter8, no error");
    now += milliseconds(22700);
    EXPECT_EQ(verdict(), "No data for 22 s");
    feed(256);
    EXPECT_EQ(verdict(),
              "Link FAULTY (counter8): longest_stall 22700.0 ms reached stall_limit 5 s");
    // Without a session the verdict stands, however long nothing comes.
    receiving = false;
    check->refresh();
    now += milliseconds(30000);
    EXPECT_EQ(verdict(),
              "Link FAULTY (counter8): longest_stall 22700.0 ms reached stall_limit 5 s");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.json"));
    ASSERT_TRUE(check->saveReport(path));
    const QJsonObject report = readJson(path);
    EXPECT_EQ(report["verdict"].toString(), "fail");
    EXPECT_EQ(report["exit_status"].toInt(), 1);
    EXPECT_EQ(report["shortfalls"].toArray(),
              QJsonArray{"longest_stall 22700.0 ms reached stall_limit 5 s"});
    // No session: nothing opened, in the shape of a check all the same.
    EXPECT_EQ(report["serial"].toString(), "");
    EXPECT_EQ(report["steps"].toArray(), QJsonArray());
    if (kPython.empty())
        GTEST_SKIP() << "no /usr/bin/python3 to check the report against the schema";
    EXPECT_EQ(schemaProblems(path), QString());
}

// Every shortfall in the banner, which wraps in the window's width instead of widening it.
TEST_F(LinkCheckOnClockTest, FaultsAreNamedInABannerThatFits) {
    check->resize(480, 600);
    check->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(check.get()));
    const int width = check->width();
    feed(300);
    feed(300, 20);
    now += std::chrono::seconds(6);
    feed(300);
    const QString banner = verdict();
    EXPECT_EQ(banner, "Link FAULTY (counter8): gaps 1 (missing 20 bytes); longest_stall 6000.0 "
                      "ms reached stall_limit 5 s");
    QCoreApplication::processEvents();
    QLabel *label = check->verdictLabel();
    EXPECT_EQ(check->width(), width);
    EXPECT_LE(label->width(), width);
    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
        << "the banner is cut short: " << label->height() << " of "
        << label->heightForWidth(label->width());
    EXPECT_GT(label->heightForWidth(label->width()), 2 * label->fontMetrics().height())
        << "the banner does not wrap";
}

// Save Report replaces a regular file only: a named pipe or a device of that name is refused
// and stays as it was.
TEST_F(LinkCheckOnClockTest, SaveReportReplacesOnlyARegularFile) {
    struct Case {
        const char *name;
        mode_t kind;
        const char *said;
    };
    const Case cases[] = {
        {"named pipe", S_IFIFO, "is a named pipe"},
        // /dev/full's numbers; only root may make it.
        {"character device", S_IFCHR, "is a character device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == S_IFCHR && geteuid() != 0)
            continue;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.json"));
        const QByteArray name = QFile::encodeName(path);
        ASSERT_EQ(::mknod(name.constData(), c.kind | 0600, c.kind == S_IFCHR ? makedev(1, 7) : 0),
                  0);
        QString error;
        EXPECT_FALSE(check->saveReport(path, &error));
        EXPECT_TRUE(error.contains(path + QLatin1String(" ") + QLatin1String(c.said)))
            << error.toStdString();
        struct stat after {};
        ASSERT_EQ(::lstat(name.constData(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, c.kind);
        EXPECT_EQ(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"report.json"});
    }
    // A regular file is replaced.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.json"));
    {
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier\n");
    }
    ASSERT_TRUE(check->saveReport(path));
    EXPECT_EQ(readJson(path)["command"].toString(), "check");
}
