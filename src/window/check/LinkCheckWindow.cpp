/*
 * Shows one run of a link check live and saves it as JSON. Received bytes reach the checker inside
 * tap_, which the constructor adds to the taps and closeEvent() takes out. A timer calls
 * refresh(), which moves new events from the checker to the event list and updates the figures and
 * the verdict from one reading. Reset or a new pattern changes the checker first and then calls
 * restart(), which empties what the window gathered itself. report() takes its events from the
 * list but its figures and timeline from the checker, so a refresh() just before it keeps them
 * together.
 */
#include "LinkCheckWindow.h"

#include "CheckReport.h"
#include "EventListModel.h"
#include "FigureTable.h"
#include "Judge.h"
#include "SaveDialog.h"
#include "SaveTarget.h"
#include "Session.h"
#include "TimelineChart.h"
#include "TransmitPanel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace kdr740 {

namespace {

using check::Figures;
using check::Pattern;

// A figure that has no value yet reads "none", so it can't be mistaken for a measured zero.
QString figureText(const check::FigureInfo &info, const Figures &f) {
    const check::FigureValue value = info.value(f);
    if (value.kind == check::FigureValue::Kind::Unknown)
        return LinkCheckWindow::tr("none");
    return QString::fromStdString(check::figureText(info, value, ' '));
}

// The verdict line and how it shows: plain, green or red.
struct Verdict {
    enum class Tone { Plain, Good, Faulty };
    QString text;
    Tone tone = Tone::Plain;
};

// A pause this long is told as it goes on, instead of a verdict.
constexpr auto kNoDataAfter = std::chrono::seconds(1);

// The order of the tests decides the line: silence comes before any judgement, then a pass, then a
// search still going on, and what remains is a fault.
Verdict verdictFor(const Figures &f, bool receiving) {
    using Tone = Verdict::Tone;
    // Before the first byte this holds even when nothing is receiving; later a pause counts only
    // while receiving, so the last verdict stays after the session closes. The cast drops the
    // fraction: a pause of 2.7 s reads "No data for 2 s", while 0.9 s still gets a verdict.
    if (f.bytes == 0 || (receiving && f.since_last_byte >= kNoDataAfter))
        return {
            LinkCheckWindow::tr("No data for %1 s")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(f.since_last_byte).count()),
            Tone::Plain};
    const check::Judgement judgement = check::judge(f, check::kDefaultLimits);
    const QString name = QString::fromLatin1(check::patternName(f.pattern));
    if (judgement.pass()) {
        // Without a pattern a pass says nothing about the data itself, so it is shown plain and
        // not green.
        if (f.pattern == Pattern::None)
            return {LinkCheckWindow::tr("No pattern: counting bytes and rate only"), Tone::Plain};
        return {LinkCheckWindow::tr("Link good: %1, no error")
                    .arg(QString::fromStdString(check::describe(f.pattern, f.variant))),
                Tone::Good};
    }
    // Must come before the fault texts: a judgement that still waits has not passed either and
    // would be shown as faulty.
    if (judgement.waiting())
        return {LinkCheckWindow::tr("Searching for %1...").arg(name), Tone::Plain};
    const QString why = report::shortfallTexts(judgement).join(QStringLiteral("; "));
    if (f.pattern == Pattern::None)
        return {LinkCheckWindow::tr("Link FAULTY (no pattern): %1").arg(why), Tone::Faulty};
    return {LinkCheckWindow::tr("Link FAULTY (%1): %2").arg(name, why), Tone::Faulty};
}

} // namespace

// The order matters in two places. The signals are connected only after all widgets exist, because
// their handlers use the list, the timeline and the labels. The tap joins the taps last but for
// the first refresh, when the checker already knows whether a session is receiving.
LinkCheckWindow::LinkCheckWindow(ReceiveTaps &taps, std::function<bool()> receiving, QWidget *owner,
                                 check::SharedLinkChecker::Clock clock, Session *session)
    : QWidget(owner, Qt::Window), taps_(taps), receiving_(std::move(receiving)),
      tap_(std::make_shared<LinkCheckTap>(std::move(clock))), session_(session) {
    setWindowTitle(tr("Link Check"));
    setAttribute(Qt::WA_DeleteOnClose);

    pattern_ = new QComboBox(this);
    pattern_->setAccessibleName(QStringLiteral("pattern"));
    // The pattern travels as the item's data, which choosePattern() and the transmit panel read
    // back, so the order of the entries is free. Adding the first item changes the current index
    // from -1 to 0; the change signal is not connected yet, so no run is restarted here.
    for (Pattern pattern : check::kPatterns)
        pattern_->addItem(QString::fromUtf8(check::patternName(pattern).data()),
                          static_cast<int>(pattern));
    reset_ = new QPushButton(tr("&Reset"), this);
    auto *save = new QPushButton(tr("&Save Report..."), this);
    auto *top = new QHBoxLayout;
    auto *patternLabel = new QLabel(tr("&Pattern:"), this);
    patternLabel->setBuddy(pattern_);
    top->addWidget(patternLabel);
    top->addWidget(pattern_, 1);
    top->addWidget(reset_);
    top->addWidget(save);

    verdict_ = new QLabel(this);
    verdict_->setAccessibleName(QStringLiteral("verdict"));
    verdict_->setAutoFillBackground(true);
    verdict_->setMargin(6);
    QFont bold = verdict_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    verdict_->setFont(bold);
    // The window keeps its width whatever the verdict says.
    verdict_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    verdict_->setWordWrap(true);
    variant_ = new QLabel(this);
    variant_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto *form = new QFormLayout;
    form->setObjectName(QStringLiteral("figures"));
    // Fields are made from the same table that refresh() walks, and kept under the figure's name.
    // That is why refresh() can use field() there without a test for null.
    for (const check::FigureInfo &info : check::kFigureTable) {
        const QString name = QString::fromLatin1(info.name);
        auto *field = new QLineEdit(this);
        field->setReadOnly(true);
        field->setAlignment(Qt::AlignRight);
        field->setAccessibleName(name);
        field->setToolTip(QString::fromLatin1(info.meaning));
        field->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 22);
        form->addRow(name, field);
        fields_[name] = field;
    }

    // The timeline over the event list, both in sight while a run goes on.
    side_ = new QSplitter(Qt::Vertical, this);
    timeline_ = new TimelineChart(side_);
    side_->addWidget(timeline_);
    side_->addWidget(makeEventPage());

    auto *left = new QVBoxLayout;
    left->addLayout(form);
    // The panel asks for the pattern through the lambda each time it needs it, so it follows the
    // box without being told of changes. Without a session transmit_ stays null, which
    // closeEvent() checks.
    if (session) {
        transmit_ = new TransmitPanel(
            *session, [this] { return static_cast<Pattern>(pattern_->currentData().toInt()); },
            this);
        left->addWidget(transmit_);
    }
    left->addStretch(1);
    auto *body = new QHBoxLayout;
    body->addLayout(left);
    body->addWidget(side_, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(verdict_);
    layout->addWidget(variant_);
    layout->addLayout(body, 1);

    connect(pattern_, &QComboBox::currentIndexChanged, this, &LinkCheckWindow::choosePattern);
    // The checker is reset before the window, since restart() ends in a refresh() that reads the
    // checker again and would bring the old figures back.
    connect(reset_, &QPushButton::clicked, this, [this] {
        tap_->checker().reset();
        restart();
    });
    connect(save, &QPushButton::clicked, this, &LinkCheckWindow::askSaveReport);
    connect(&refresh_, &QTimer::timeout, this, &LinkCheckWindow::refresh);

    started_ = report::StartTime{};
    tap_->checker().setOpen(receiving_());
    taps_.add(tap_);
    // The first reading fills the window before it is shown. The timer is not active yet, so
    // refresh() leaves its interval alone and the start below sets it.
    refresh();
    refresh_.start(kRefreshMs);
}

// Builds the lower half of the splitter: the table, and under it the count of events left out and
// the Copy button. side_ must exist, as it becomes the page's parent.
QWidget *LinkCheckWindow::makeEventPage() {
    auto *page = new QWidget(side_);
    events_ = new EventListModel(this);
    eventView_ = new QTableView(page);
    eventView_->setAccessibleName(QStringLiteral("events"));
    eventView_->setModel(events_);
    eventView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    eventView_->verticalHeader()->hide();
    eventView_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    eventView_->horizontalHeader()->setStretchLastSection(true);
    eventView_->setWordWrap(false);
    auto *copy = new QPushButton(tr("&Copy"), page);
    leftOut_ = new QLabel(page);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(leftOut_, 1);
    bottom->addWidget(copy);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(eventView_, 1);
    layout->addLayout(bottom);
    connect(copy, &QPushButton::clicked, this, &LinkCheckWindow::copyEvents);
    auto *copyKey = new QAction(eventView_);
    copyKey->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the table has the focus, so Ctrl+C in a figure's field still
    // copies that field's text.
    copyKey->setShortcutContext(Qt::WidgetShortcut);
    connect(copyKey, &QAction::triggered, this, &LinkCheckWindow::copyEvents);
    eventView_->addAction(copyKey);
    return page;
}

// Drops what the window holds of the old run. Both callers change the checker first, and the count
// last seen from it goes back to zero along with the list's own count, because refresh() adds only
// the difference between two readings.
void LinkCheckWindow::restart() {
    taken_.clear();
    checkerLeftOutSeen_ = 0;
    events_->clear();
    timeline_->clear();
    started_ = report::StartTime{};
    refresh();
}

void LinkCheckWindow::copyEvents() {
    std::vector<int> rows;
    for (const QModelIndex &index : eventView_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // The selection model does not promise row order, so the rows are sorted to be copied as they
    // stand in the list. With nothing selected `rows` is empty, which text() takes as all events.
    std::sort(rows.begin(), rows.end());
    QApplication::clipboard()->setText(events_->text(rows));
}

// Builds the report from a single reading of the figures, so verdict, figures and the timeline's
// elapsed time agree with each other. The pass or fail status follows from the shortfalls alone:
// an empty list passes. The session may be null or already deleted; then the serial and the steps
// are empty.
QJsonObject LinkCheckWindow::report() const {
    const check::Figures f = tap_->checker().figures();
    // As check states its limits: the lead it allowed, too.
    check::Limits limits = check::kDefaultLimits;
    limits.max_lead = check::defaultMaxLead(f.pattern);
    const QStringList shortfalls = report::shortfallTexts(check::judge(f, limits));
    const int status = shortfalls.isEmpty() ? report::kExitPass : report::kExitFail;
    QJsonObject object = report::envelopeJson(QStringLiteral("check"), started_, status);
    object.insert(QStringLiteral("serial"), session_ ? session_->serial() : QString());
    object.insert(QStringLiteral("mode"), report::fifoModeName(!session_ || session_->syncFifo()));
    object.insert(QStringLiteral("steps"),
                  report::stepsJson(session_ ? session_->steps() : std::vector<Step>()));
    report::insertCheckResult(object, f.pattern, &f, limits, report::verdictName(status, false),
                              shortfalls);
    object.insert(QStringLiteral("events"), report::eventsJson(events_->events()));
    // QJsonValue has no unsigned 64-bit form, so the count goes in as a signed one.
    object.insert(QStringLiteral("events_left_out"), static_cast<qint64>(events_->leftOut()));
    object.insert(QStringLiteral("timeline"),
                  report::timelineJson(tap_->checker().timeline(), f.elapsed));
    return object;
}

bool LinkCheckWindow::saveReport(const QString &path, QString *error) const {
    // The commit renames over whatever has the name; only a regular file may be replaced.
    if (const QString why = whyNotSaveTarget(path); !why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place only on commit(). When opening,
    // writing or committing fails, the chain stops there and a file that had the name before keeps
    // its content.
    QSaveFile file(path);
    const QByteArray json = QJsonDocument(report()).toJson(QJsonDocument::Indented);
    if (file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

// The suggested name carries the local time to the second, so reports saved one after another get
// different names.
void LinkCheckWindow::askSaveReport() {
    // Events up to this moment belong in the report.
    refresh();
    const QString path = askSavePath(
        this, tr("Save Report"),
        QStringLiteral("link-check-%1.json")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))),
        tr("JSON files (*.json);;All files (*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!saveReport(path, &error))
        QMessageBox::warning(this, tr("Save Report"),
                             tr("Could not save the report to %1: %2").arg(path, error));
}

QString LinkCheckWindow::verdictLine(const check::Figures &figures, bool receiving) {
    return verdictFor(figures, receiving).text;
}

// Gives null for a name that is not in the figure table.
QLineEdit *LinkCheckWindow::field(const QString &name) const {
    const auto found = fields_.find(name);
    return found == fields_.end() ? nullptr : found->second;
}

void LinkCheckWindow::closeEvent(QCloseEvent *event) {
    // The check ends with the window, not later when it is deleted.
    refresh_.stop();
    // Sending ends with the window too, so no test data goes out that nobody checks.
    if (transmit_)
        transmit_->stop();
    // Taken out here because deletion comes later, after the event; until then the taps would go
    // on feeding a checker whose window is closed.
    taps_.remove(tap_.get());
    event->accept();
}

void LinkCheckWindow::choosePattern() {
    tap_->checker().setPattern(static_cast<Pattern>(pattern_->currentData().toInt()));
    restart();
}

// Writes only what has changed. setText() would clear a selection the user is about to copy, and a
// new style sheet makes Qt work out the field's style again, several times a second for each
// figure.
void LinkCheckWindow::showFigure(QLineEdit *field, const QString &text, bool bad) {
    if (field->text() != text)
        field->setText(text);
    const QString style = bad ? QStringLiteral("color: #c00000; font-weight: bold;") : QString();
    if (field->styleSheet() != style)
        field->setStyleSheet(style);
}

// Runs on the timer, after a restart and before a report is saved. The checker is told first
// whether a session is receiving, so that the figures read next take it into account.
void LinkCheckWindow::refresh() {
    auto &checker = tap_->checker();
    const bool receiving = receiving_();
    checker.setOpen(receiving);
    const Figures f = checker.figures();
    // While nothing arrives only the stall and the rates move: once a second is enough, and
    // an idle session then costs next to nothing.
    const int interval = f.bytes == lastBytes_ ? kIdleRefreshMs : kRefreshMs;
    lastBytes_ = f.bytes;
    // Setting the interval of an active timer starts its wait over, so it is set only when it
    // differs. The first byte after a pause can therefore take up to a second to show, and the
    // next refresh then comes after 250 ms.
    if (refresh_.isActive() && refresh_.interval() != interval)
        refresh_.setInterval(interval);

    // The buffer is a member so that its capacity is used again; it is emptied first so that no
    // event of the last batch enters the list twice.
    taken_.clear();
    checker.takeEvents(taken_);
    events_->append(taken_);
    const std::uint64_t checkerLeftOut = checker.eventsLeftOut();
    // The checker's count is a running total, so only its growth is added: after 40 and then 55
    // the list gets 15 more. The label then shows these together with the events the list itself
    // had no room for.
    events_->addLeftOut(checkerLeftOut - checkerLeftOutSeen_);
    checkerLeftOutSeen_ = checkerLeftOut;
    const std::uint64_t leftOut = events_->leftOut();
    const QString leftOutText =
        leftOut == 0 ? QString()
                     : tr("%1 more events not kept")
                           .arg(QString::fromStdString(check::groupedCount(leftOut, ' ')));
    if (leftOut_->text() != leftOutText)
        leftOut_->setText(leftOutText);
    // The splitter can squeeze the chart to no height; then fetching the timeline for it would be
    // wasted work.
    if (timeline_->isVisible() && timeline_->height() > 0)
        timeline_->show(checker.timeline(), f.elapsed);

    for (const check::FigureInfo &info : check::kFigureTable)
        showFigure(field(QString::fromLatin1(info.name)), figureText(info, f),
                   check::figureShowsFault(info, info.value(f)));

    const Verdict verdict = verdictFor(f, receiving);
    // The text alone tells whether the colours must change, since each wording belongs to one
    // tone. The palette starts from the window's own, so a plain verdict loses the green or red of
    // the one before.
    if (verdict_->text() != verdict.text) {
        verdict_->setText(verdict.text);
        QPalette palette = this->palette();
        if (verdict.tone == Verdict::Tone::Faulty) {
            palette.setColor(QPalette::Window, QColor(0xc0, 0x00, 0x00));
            palette.setColor(QPalette::WindowText, Qt::white);
        } else if (verdict.tone == Verdict::Tone::Good) {
            palette.setColor(QPalette::Window, QColor(0x1e, 0x7d, 0x32));
            palette.setColor(QPalette::WindowText, Qt::white);
        }
        verdict_->setPalette(palette);
    }
    // The variant is named only while the checker is locked to the pattern; otherwise the line is
    // empty.
    const QString variant =
        f.locked
            ? tr("Found: %1").arg(QString::fromStdString(check::describe(f.pattern, f.variant)))
            : QString();
    if (variant_->text() != variant)
        variant_->setText(variant);
}

// What has to last from one window to the next, the open window and the last pattern, lives in
// shared pointers held by the connected lambdas. `taps` is held by reference and `session` as a
// plain pointer, so both must still be there when the entry is chosen.
void offerLinkCheck(QWidget *view, ReceiveTaps &taps, std::function<bool()> receiving,
                    Session *session) {
    auto *action = new QAction(LinkCheckWindow::tr("Link Check..."), view);
    // The QPointer turns null when the window deletes itself after closing, which is how the entry
    // knows to create a new one.
    auto open = std::make_shared<QPointer<LinkCheckWindow>>();
    auto lastPattern = std::make_shared<int>(0);
    auto start = [view, &taps, receiving, lastPattern, session] {
        QWidget *owner = view->window();
        auto *check = new LinkCheckWindow(taps, receiving, owner,
                                          check::SharedLinkChecker::steadyClock(), session);
        QComboBox *patterns = check->patternBox();
        // lastPattern is a position in the box, not a Pattern value. Choosing one other than the
        // first runs choosePattern(), which sets the checker before the window is shown.
        patterns->setCurrentIndex(*lastPattern);
        QObject::connect(patterns, &QComboBox::currentIndexChanged, view,
                         [lastPattern](int index) { *lastPattern = index; });
        // Beside the main window where the screen has room, else over its right edge.
        check->adjustSize();
        const QRect frame = owner->frameGeometry();
        const QRect screen = owner->screen() ? owner->screen()->availableGeometry() : frame;
        // The leftmost of two places wins. With the screen's right edge at 1919 and a window 600
        // wide, `right` is 1319: a main window ending at 1000 puts this one at 1008, while one
        // ending at 1500 puts it at 1319, over the main window. The outer max keeps the left and
        // top edges on the screen when there is too little room.
        const int right = screen.right() - check->frameGeometry().width();
        check->move(std::max(screen.left(), std::min(frame.right() + 8, right)),
                    std::max(screen.top(), frame.top()));
        return check;
    };
    QObject::connect(action, &QAction::triggered, view, [open, start] {
        if (!*open)
            *open = start();
        (*open)->show();
        (*open)->raise();
        (*open)->activateWindow();
    });
    view->addAction(action);
}

} // namespace kdr740
