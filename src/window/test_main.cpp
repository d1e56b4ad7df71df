#include "test_main.h"

#include "AppInfo.h"
#include "ErrorDisplay.h"
#include "FileCapture.h"
#include "IntegerText.h"
#include "LinkCheckWindow.h"
#include "ProfileReader.h"
#include "RecvFormat.h"
#include "ViewSaver.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QTextBlock>

#include <algorithm>
#include <malloc.h>
#include <unistd.h>
#include <vector>

QString SerialNo;

namespace {

// The view is never trimmed; past this much text the worker is held back instead, so memory
// stays bounded and the chip's flow control keeps the board waiting without loss.
qint64 defaultRecvViewLimit() {
    constexpr qint64 kCeiling = qint64(1) << 30;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return kCeiling / 4;
    return std::min(kCeiling, qint64(pages) * pageSize / 8);
}

const QString kSettingsMissing = QStringLiteral("SET.INFがありません");
const QString kCommentPrefix = QStringLiteral("KDR-470 Default SERIAL # is  ");

void appendLine(QPlainTextEdit *view, const QString &text) {
    QTextDocument *doc = view->document();
    const bool lineEnded =
        doc->isEmpty() || (doc->blockCount() > 1 && doc->lastBlock().length() == 1);
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    end.insertText(lineEnded ? text + u'\n' : u'\n' + text);
    view->setTextCursor(end);
}

// A line feed that ends the text belongs to its line: the original views broke lines only at
// CR LF, so such a line feed never showed as a line of its own.
QString oneLine(const QString &text) {
    return text.endsWith(u'\n') ? text.chopped(1) : text;
}

// The labels are sized to their captions as the original platform measures them; where this
// platform's glyphs come out a pixel wider, the letters close up instead of the caption
// losing its last column.
void fitCaption(QLabel *label) {
    const QString caption = label->text();
    const int excess =
        label->fontMetrics().tightBoundingRect(caption).right() + 1 - label->contentsRect().width();
    if (excess <= 0 || caption.size() < 2)
        return;
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, -qreal(excess) / (caption.size() - 1));
    label->setFont(font);
}

} // namespace

TForm2::TForm2(QWidget *owner) : QWidget(owner), recvViewLimit_(defaultRecvViewLimit()) {
    setupUi(this);
    // A style sheet gives its widget and every control inside it the application's font
    // instead of the form's; the framed group and its buttons take the form's back.
    GroupBox2->setFont(font());
    for (QWidget *control : GroupBox2->findChildren<QWidget *>())
        control->setFont(font());
    for (QLabel *label : findChildren<QLabel *>())
        fitCaption(label);
    Memo->clear();
    Memo_rcv->clear();
    session_ = new kdr740::Session(*this, receiveTaps_, this);
    connect(session_, &kdr740::Session::happened, this, [this](const kdr740::SessionEvent &event) {
        for (const QString &line : kdr740::informationLines(event))
            InfoOut(line);
    });
    connect(session_, &kdr740::Session::exitDue, this, [this] { Button_EXITClick(this); });
    // The received-data view offers Save As itself.
    kdr740::offerSaveAs(Memo);
    capture_ = new kdr740::FileCapture(Memo_rcv, receiveTaps_,
                                       [this](const QString &line) { InfoOut(line); });
    kdr740::offerLinkCheck(
        Memo_rcv, receiveTaps_, [this] { return session_->receiving(); }, session_);

    QPalette light = Edit_comment->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        light.setColor(group, QPalette::Base, light.color(QPalette::Active, QPalette::Midlight));
    Edit_comment->setPalette(light);

    connectHandlers();
}

TForm2::~TForm2() {
    // The worker must never outlive the window it hands its output to.
    session_->RecvThreadStop();
    // Completes a capture's file while the taps it is in are still here.
    delete capture_;
}

std::unique_ptr<TForm2> TForm2::create(QWidget *owner) {
    auto form = std::make_unique<TForm2>(owner);
    TForm2 *raw = form.get();
    kdr740::runGuarded([raw] { raw->FormCreate(raw); });
    return form;
}

void TForm2::connectHandlers() {
    auto bind = [this](QAbstractButton *button, void (TForm2::*handler)(QObject *)) {
        connect(button, &QAbstractButton::clicked, this,
                [this, button, handler] { kdr740::runGuarded([&] { (this->*handler)(button); }); });
    };
    bind(Button_EXIT, &TForm2::Button_EXITClick);
    bind(Button_FIFOOpen, &TForm2::Button_FIFOOpenClick);
    bind(Button_FIFOClose, &TForm2::Button_FIFOCloseClick);
    bind(Button_FIFOExam, &TForm2::Button_FIFOExamClick);
    bind(Button_MemoClear, &TForm2::Button_MemoClearClick);
    // Keyboard selection within the group checks a radio button too, so follow the check.
    auto bindChecked = [this](QRadioButton *radio, void (TForm2::*handler)(QObject *)) {
        connect(radio, &QRadioButton::toggled, this, [this, radio, handler](bool checked) {
            if (checked)
                kdr740::runGuarded([&] { (this->*handler)(radio); });
        });
    };
    bindChecked(RadioButton1, &TForm2::RadioButton1Click);
    bindChecked(RadioButton2, &TForm2::RadioButton2Click);
    connect(Edit_SERIAL, &QLineEdit::textChanged, this,
            [this] { kdr740::runGuarded([this] { Edit_SERIALChange(Edit_SERIAL); }); });
}

// ---- Views -------------------------------------------------------------------------------

void TForm2::InfoOut(const QString &text) {
    appendLine(Memo, oneLine(text));
}

void TForm2::RecvOut(const QString &text) {
    Memo_rcv->addLine(oneLine(text));
}

// ---- Handlers of the window -------------------------------------------------------------

void TForm2::Button_EXITClick(QObject *) {
    // A stop under way finishes first; the session then has this Exit run again.
    if (!session_->exitNowOrAfterStop())
        return;
    if (exitDone())
        return;
    // A save under way is given up: the program is ending.
    for (kdr740::ViewSaver *saver : findChildren<kdr740::ViewSaver *>())
        saver->cancel();
    // First, so that a capture waiting for the disk cannot hold the worker's end back.
    capture_->stop();
    session_->shutdown();
    QCoreApplication::quit();
}

void TForm2::closeEvent(QCloseEvent *event) {
    kdr740::runGuarded([this] { Button_EXITClick(this); });
    if (exitDone())
        event->accept();
    else
        event->ignore();
}

void TForm2::Button_MemoClearClick(QObject *) {
    Memo->clear();
    Memo_rcv->clear();
    // A full view held up to a gigabyte; the allocator keeps freed memory unless told.
    malloc_trim(0);
    session_->resume();
}

void TForm2::RadioButton1Click(QObject *) {
    Button_FIFOOpen->setEnabled(true);
}

void TForm2::RadioButton2Click(QObject *) {
    Button_FIFOOpen->setEnabled(true);
}

// ---- Serial number ----------------------------------------------------------------------

void TForm2::FormCreate(QObject *) {
    const QString path = QDir::currentPath() + QStringLiteral("/SET.INF");
    const QString value = kdr740::readProfileString(path, QStringLiteral("SERIAL"),
                                                    QStringLiteral("NO"), kSettingsMissing);
    Edit_SERIAL->setText(value);
    // A text set into an edit shows from its start, as the original edits did.
    Edit_SERIAL->setCursorPosition(0);
    SerialNo = value;
    Edit_comment->setText(kCommentPrefix + SerialNo);
    Edit_comment->setCursorPosition(0);
}

void TForm2::Edit_SERIALChange(QObject *) {
    SerialNo = Edit_SERIAL->text();
}

// ---- Device session ---------------------------------------------------------------------

void TForm2::showSessionState() {
    const bool open = session_->receiving();
    Button_FIFOExam->setEnabled(open);
    Button_FIFOClose->setEnabled(open);
    Button_FIFOOpen->setEnabled(!open);
    ComboBox_kaich->setEnabled(!open);
    RadioButton1->setEnabled(!open);
    RadioButton2->setEnabled(!open);
}

void TForm2::Button_FIFOOpenClick(QObject *) {
    // A failed open leaves the controls as they are.
    if (session_->FifoOpen(SerialNo, RadioButton1->isChecked()) == 0)
        showSessionState();
    const std::int32_t value = kdr740::toInteger(ComboBox_kaich->currentText());
    newlineCode.store(static_cast<std::int8_t>(static_cast<std::uint8_t>(value & 0xFF)));
}

void TForm2::Button_FIFOCloseClick(QObject *) {
    if (session_->state() == kdr740::SessionState::Stopping)
        return;
    capture_->stop();
    session_->close();
    showSessionState();
}

// ---- Received-data view as the session's sink ---------------------------------------------

void TForm2::showLine(const QString &line) {
    RecvOut(line);
}

void TForm2::showBlock(const std::uint8_t *bytes, std::uint32_t count) {
    formatted_.truncate(0);
    formatReceived(formatted_, bytes, count, CheckBox_hex->isChecked(), newlineCode.load());
    Memo_rcv->appendText(QLatin1StringView(formatted_));
    Memo_rcv->refresh();
}

bool TForm2::full() const {
    return Memo_rcv->characterCount() >= recvViewLimit_;
}

// ---- Send text --------------------------------------------------------------------------

void TForm2::Button_FIFOExamClick(QObject *) {
    session_->FifoSendText(LabeledEdit_stext->text(), CheckBox_addcr->isChecked(),
                           CheckBox_addlf->isChecked());
}
