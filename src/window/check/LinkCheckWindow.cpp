#include "LinkCheckWindow.h"

#include "FigureTable.h"
#include "Judge.h"
#include "TransmitPanel.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace kdr740 {

namespace {

using check::Figures;
using check::Pattern;

QString figureText(const check::FigureInfo &info, const Figures &f) {
    const check::FigureValue value = info.value(f);
    switch (value.kind) {
    case check::FigureValue::Kind::Count:
        return info.unit.empty() || info.unit == "bytes"
                   ? QString::number(value.count)
                   : QStringLiteral("%1 %2").arg(value.count).arg(QLatin1String(info.unit));
    case check::FigureValue::Kind::Real:
        return QStringLiteral("%1 %2")
            .arg(value.real, 0, 'f', info.unit == "ms" ? 1 : 2)
            .arg(QLatin1String(info.unit));
    case check::FigureValue::Kind::Unknown:
        break;
    }
    return LinkCheckWindow::tr("none");
}

bool figureShowsFault(const check::FigureInfo &info, const Figures &f) {
    if (!info.faultWhenSet)
        return false;
    const check::FigureValue value = info.value(f);
    return value.kind != check::FigureValue::Kind::Unknown &&
           (value.kind != check::FigureValue::Kind::Count || value.count > 0 ||
            info.unit == "bytes");
}

QString verdictFor(const Figures &f, const check::Judgement &judgement) {
    const QString found = QString::fromStdString(check::describe(f.pattern, f.variant));
    if (f.pattern == Pattern::None)
        return LinkCheckWindow::tr("No pattern: counting bytes and rate only");
    if (judgement.pass())
        return LinkCheckWindow::tr("Link good: %1, no error").arg(found);
    if (judgement.waiting())
        return LinkCheckWindow::tr("Searching for %1...")
            .arg(QString::fromUtf8(check::patternName(f.pattern).data()));
    return LinkCheckWindow::tr("Link FAULTY (%1)").arg(found);
}

} // namespace

LinkCheckWindow::LinkCheckWindow(ReceiveTaps &taps, std::function<bool()> receiving, QWidget *owner,
                                 check::SharedLinkChecker::Clock clock, Session *session)
    : QWidget(owner, Qt::Window), taps_(taps), receiving_(std::move(receiving)),
      tap_(std::make_shared<LinkCheckTap>(std::move(clock))) {
    setWindowTitle(tr("Link Check"));
    setAttribute(Qt::WA_DeleteOnClose);

    pattern_ = new QComboBox(this);
    pattern_->setAccessibleName(QStringLiteral("pattern"));
    for (Pattern pattern : check::kPatterns)
        pattern_->addItem(QString::fromUtf8(check::patternName(pattern).data()),
                          static_cast<int>(pattern));
    reset_ = new QPushButton(tr("&Reset"), this);
    auto *top = new QHBoxLayout;
    auto *patternLabel = new QLabel(tr("&Pattern:"), this);
    patternLabel->setBuddy(pattern_);
    top->addWidget(patternLabel);
    top->addWidget(pattern_, 1);
    top->addWidget(reset_);

    verdict_ = new QLabel(this);
    verdict_->setAccessibleName(QStringLiteral("verdict"));
    verdict_->setAutoFillBackground(true);
    verdict_->setMargin(6);
    QFont bold = verdict_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    verdict_->setFont(bold);
    variant_ = new QLabel(this);

    auto *form = new QFormLayout;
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

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(verdict_);
    layout->addWidget(variant_);
    layout->addLayout(form);
    if (session) {
        transmit_ = new TransmitPanel(
            *session, [this] { return static_cast<Pattern>(pattern_->currentData().toInt()); },
            this);
        layout->addWidget(transmit_);
    }

    connect(pattern_, &QComboBox::currentIndexChanged, this, &LinkCheckWindow::choosePattern);
    connect(reset_, &QPushButton::clicked, this, [this] {
        tap_->checker().reset();
        refresh();
    });
    connect(&refresh_, &QTimer::timeout, this, &LinkCheckWindow::refresh);

    tap_->checker().setOpen(receiving_());
    taps_.add(tap_);
    refresh();
    refresh_.start(kRefreshMs);
}

QString LinkCheckWindow::verdictLine(const check::Figures &figures) {
    return verdictFor(figures, check::judge(figures, check::Limits{}));
}

QLineEdit *LinkCheckWindow::field(const QString &name) const {
    const auto found = fields_.find(name);
    return found == fields_.end() ? nullptr : found->second;
}

void LinkCheckWindow::closeEvent(QCloseEvent *event) {
    // The check ends with the window, not later when it is deleted.
    refresh_.stop();
    if (transmit_)
        transmit_->stop();
    taps_.remove(tap_.get());
    event->accept();
}

void LinkCheckWindow::choosePattern() {
    tap_->checker().setPattern(static_cast<Pattern>(pattern_->currentData().toInt()));
    refresh();
}

void LinkCheckWindow::showFigure(QLineEdit *field, const QString &text, bool bad) {
    if (field->text() != text)
        field->setText(text);
    const QString style = bad ? QStringLiteral("color: #c00000; font-weight: bold;") : QString();
    if (field->styleSheet() != style)
        field->setStyleSheet(style);
}

void LinkCheckWindow::refresh() {
    auto &checker = tap_->checker();
    checker.setOpen(receiving_());
    const Figures f = checker.figures();
    const bool checking = f.pattern != Pattern::None;
    // While nothing arrives only the stall and the rates move: once a second is enough, and
    // an idle session then costs next to nothing.
    const int interval = f.bytes == lastBytes_ ? kIdleRefreshMs : kRefreshMs;
    lastBytes_ = f.bytes;
    if (refresh_.isActive() && refresh_.interval() != interval)
        refresh_.setInterval(interval);

    for (const check::FigureInfo &info : check::kFigureTable)
        showFigure(field(QString::fromLatin1(info.name)), figureText(info, f),
                   figureShowsFault(info, f));

    const check::Judgement judgement = check::judge(f, check::Limits{});
    const QString verdict = verdictFor(f, judgement);
    if (verdict_->text() != verdict) {
        verdict_->setText(verdict);
        QPalette palette = this->palette();
        if (checking && !judgement.pass() && !judgement.waiting()) {
            palette.setColor(QPalette::Window, QColor(0xc0, 0x00, 0x00));
            palette.setColor(QPalette::WindowText, Qt::white);
        } else if (checking && judgement.pass()) {
            palette.setColor(QPalette::Window, QColor(0x1e, 0x7d, 0x32));
            palette.setColor(QPalette::WindowText, Qt::white);
        }
        verdict_->setPalette(palette);
    }
    const QString variant =
        f.locked
            ? tr("Found: %1").arg(QString::fromStdString(check::describe(f.pattern, f.variant)))
            : QString();
    if (variant_->text() != variant)
        variant_->setText(variant);
}

void offerLinkCheck(QWidget *view, ReceiveTaps &taps, std::function<bool()> receiving,
                    Session *session) {
    auto *action = new QAction(LinkCheckWindow::tr("Link Check..."), view);
    auto open = std::make_shared<QPointer<LinkCheckWindow>>();
    auto lastPattern = std::make_shared<int>(0);
    auto start = [view, &taps, receiving, lastPattern, session] {
        QWidget *owner = view->window();
        auto *check = new LinkCheckWindow(taps, receiving, owner,
                                          check::SharedLinkChecker::steadyClock(), session);
        QComboBox *patterns = check->patternBox();
        patterns->setCurrentIndex(*lastPattern);
        QObject::connect(patterns, &QComboBox::currentIndexChanged, view,
                         [lastPattern](int index) { *lastPattern = index; });
        // Beside the main window where the screen has room, else over its right edge.
        check->adjustSize();
        const QRect frame = owner->frameGeometry();
        const QRect screen = owner->screen() ? owner->screen()->availableGeometry() : frame;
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
