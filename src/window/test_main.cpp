#include "test_main.h"

#include "AppInfo.h"
#include "ErrorDisplay.h"
#include "FileCapture.h"
#include "HandOver.h"
#include "IntegerText.h"
#include "LinkCheckWindow.h"
#include "ProfileReader.h"
#include "RecvFormat.h"
#include "ShiftJis.h"
#include "ViewSaver.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTextBlock>

#include <algorithm>
#include <malloc.h>
#include <unistd.h>
#include <vector>

QString SerialNo;
const QString TForm2::kReceptionPausedLine =
    QStringLiteral("-- Reception paused: this view is full. Memo Clear resumes it. --");
TForm2 *Form2 = nullptr;

namespace {

// Device settings of a session.
constexpr std::uint8_t kBitModeMask = 0x00;
constexpr std::uint8_t kLatencyMs = 2;
constexpr std::uint32_t kUsbInSize = 0xFFFF;
constexpr std::uint32_t kUsbOutSize = 0x1000;
constexpr std::uint8_t kXon = 0x10;
constexpr std::uint8_t kXoff = 0x13;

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

QString hex4(std::uint32_t value) {
    return QStringLiteral("%1").arg(value, 4, 16, QChar(u'0')).toUpper();
}

QString bufferText(const char *buffer, int size) {
    return QString::fromUtf8(buffer, static_cast<qsizetype>(qstrnlen(buffer, size)));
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
    // The received-data view offers Save As itself.
    kdr740::offerSaveAs(Memo);
    capture_ = new kdr740::FileCapture(Memo_rcv, receiveTaps_,
                                       [this](const QString &line) { InfoOut(line); });
    kdr740::offerLinkCheck(Memo_rcv, receiveTaps_, [this] { return recvThread != nullptr; });

    QPalette light = Edit_comment->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        light.setColor(group, QPalette::Base, light.color(QPalette::Active, QPalette::Midlight));
    Edit_comment->setPalette(light);

    connectHandlers();
}

TForm2::~TForm2() {
    // The worker must never outlive the window it hands its output to.
    if (recvThread)
        RecvThreadStop();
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
    if (stopping_) {
        // The stop under way finishes first; its handler then runs this Exit.
        exitAfterStop_ = true;
        return;
    }
    if (exitDone_)
        return;
    // A save under way is given up: the program is ending.
    for (kdr740::ViewSaver *saver : findChildren<kdr740::ViewSaver *>())
        saver->cancel();
    // First, so that a capture waiting for the disk cannot hold the worker's end back.
    capture_->stop();
    RecvThreadStop();
    FifoShutdown();
    exitDone_ = true;
    QCoreApplication::quit();
}

void TForm2::closeEvent(QCloseEvent *event) {
    kdr740::runGuarded([this] { Button_EXITClick(this); });
    if (exitDone_)
        event->accept();
    else
        event->ignore();
}

void TForm2::Button_MemoClearClick(QObject *) {
    Memo->clear();
    Memo_rcv->clear();
    // A full view held up to a gigabyte; the allocator keeps freed memory unless told.
    malloc_trim(0);
    pausedLineShown_ = false;
    if (channel_)
        channel_->retry();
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

void TForm2::logStep(const char *step, bool ok) {
    InfoOut(QString::fromLatin1(step) + (ok ? QStringLiteral(" : OK") : QStringLiteral(" : NG")));
}

int TForm2::FifoOpen() {
    int result = -1;
    std::uint32_t count = 0;

    // A chip that an earlier open left open after a failed step, or whose close failed, is
    // let go quietly first, or this open could never take it again and nothing would ever
    // close it. Never the chip of a running session, whose worker still uses it.
    if (ftHandle && !recvThread) {
        notClosed_.push_back(ftHandle);
        ftHandle = nullptr;
    }
    releaseNotClosed();

    if (FT_CreateDeviceInfoList(&count) == FT_OK)
        InfoOut(QStringLiteral("FT_CreateDeviceInfoList OK\n"));
    InfoOut(QStringLiteral("-------information----------"));
    for (std::uint32_t index = 0; index < count; ++index) {
        std::uint32_t flags = 0, type = 0, id = 0, location = 0;
        char serial[FT_SERIAL_NUMBER_SIZE] = {};
        char description[FT_DESCRIPTION_SIZE] = {};
        // The listing reports handles of chips open here; the session's own stays as it is.
        FT_HANDLE listed = nullptr;
        if (FT_GetDeviceInfoDetail(index, &flags, &type, &id, &location, serial, description,
                                   &listed) != FT_OK)
            continue;
        InfoOut(QStringLiteral("No: ") + QString::number(index));
        InfoOut(QStringLiteral("   SerialNumber:    ") + bufferText(serial, sizeof serial));
        InfoOut(QStringLiteral("   Description:     ") +
                bufferText(description, sizeof description));
        InfoOut(QStringLiteral("   VID_PID:           ") + hex4(id >> 16) + u'_' +
                hex4(id & 0xFFFF));
    }
    InfoOut(QStringLiteral("-----------------"));

    const QByteArray serial = SerialNo.toUtf8();
    const bool opened = FT_OpenEx(serial.constData(), FT_OPEN_BY_SERIAL_NUMBER, &ftHandle) == FT_OK;
    logStep("FT_OPEN_BY_SERIAL_NUMBER", opened);
    if (opened) {
        const bool sync = RadioButton1->isChecked();
        const bool modeSet = FT_SetBitMode(ftHandle, kBitModeMask,
                                           sync ? FT_BITMODE_SYNC_FIFO : FT_BITMODE_RESET) == FT_OK;
        logStep(sync ? "FT_SetBitMode(Sync-FIFO Mode)" : "FT_SetBitMode(Async-FIFO Mode)", modeSet);
        if (modeSet) {
            const bool latencySet = FT_SetLatencyTimer(ftHandle, kLatencyMs) == FT_OK;
            logStep("FT_SetLatencyTimer", latencySet);
            if (latencySet) {
                // The OK line carries the board's historical spelling.
                const bool sizesSet =
                    FT_SetUSBParameters(ftHandle, kUsbInSize, kUsbOutSize) == FT_OK;
                logStep(sizesSet ? "FT_SetUSBParameterse" : "FT_SetUSBParameters", sizesSet);
                if (sizesSet) {
                    const bool flowSet =
                        FT_SetFlowControl(ftHandle, FT_FLOW_RTS_CTS, kXon, kXoff) == FT_OK;
                    logStep("FT_SetFlowControl", flowSet);
                    if (flowSet)
                        result = 0;
                }
            }
        }
    }
    logStep("FifoOpen()", result == 0);
    return result;
}

int TForm2::FifoClose() {
    logStep("Mode Reset", FT_SetBitMode(ftHandle, kBitModeMask, FT_BITMODE_RESET) == FT_OK);
    if (FT_Close(ftHandle) == FT_OK) {
        ftHandle = nullptr;
        logStep("FifoClose()", true);
        return 1;
    }
    logStep("FifoClose()", false);
    return 0;
}

void TForm2::FifoShutdown() {
    FifoClose();
    ftHandle = nullptr;
    releaseNotClosed();
}

// As a close does, the mode is reset first; a handle stays until its close succeeds.
void TForm2::releaseNotClosed() {
    std::erase_if(notClosed_, [](FT_HANDLE handle) {
        FT_SetBitMode(handle, kBitModeMask, FT_BITMODE_RESET);
        return FT_Close(handle) == FT_OK;
    });
}

void TForm2::Button_FIFOOpenClick(QObject *) {
    if (FifoOpen() == 0) {
        RecvThreadStart();
        Button_FIFOExam->setEnabled(true);
        Button_FIFOClose->setEnabled(true);
        Button_FIFOOpen->setEnabled(false);
        ComboBox_kaich->setEnabled(false);
        RadioButton1->setEnabled(false);
        RadioButton2->setEnabled(false);
    }
    const std::int32_t value = kdr740::toInteger(ComboBox_kaich->currentText());
    newlineCode.store(static_cast<std::int8_t>(static_cast<std::uint8_t>(value & 0xFF)));
}

void TForm2::Button_FIFOCloseClick(QObject *) {
    if (stopping_)
        return;
    capture_->stop();
    RecvThreadStop();
    FifoClose();
    Button_FIFOExam->setEnabled(false);
    Button_FIFOClose->setEnabled(false);
    Button_FIFOOpen->setEnabled(true);
    ComboBox_kaich->setEnabled(true);
    RadioButton1->setEnabled(true);
    RadioButton2->setEnabled(true);
    if (exitAfterStop_) {
        exitAfterStop_ = false;
        Button_EXITClick(this);
    }
}

// ---- Receive worker: start, stop, hand-over ----------------------------------------------

void TForm2::RecvThreadStart() {
    channel_ = new HandOverChannel([this](RecvHandOver &change) { return carryOut(change); }, this);
    recvThread = new ft_recv(ftHandle, *channel_, &receiveTaps_);
    recvThread->start();
}

void TForm2::RecvThreadStop() {
    if (!Button_FIFOClose->isEnabled() || !recvThread)
        return;
    // Taken out first, so that a stop reached from the events run below leaves it alone.
    ft_recv *worker = recvThread;
    HandOverChannel *channel = channel_;
    recvThread = nullptr;
    channel_ = nullptr;
    stopping_ = true;

    if (!worker->isRunning() && !worker->isFinished())
        worker->start();
    worker->requestStop();
    // A full view must not hold the worker back from ending.
    channel->retry();
    QEventLoop untilEnded;
    connect(channel, &HandOverChannel::workerEnded, &untilEnded, &QEventLoop::quit);
    QCoreApplication::processEvents();
    // Waiting must keep carrying out the worker's hand-overs, or it could never end.
    while (!channel->ended())
        untilEnded.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
    delete worker;
    delete channel;
    stopping_ = false;
    pausedLineShown_ = false;
}

bool TForm2::carryOut(RecvHandOver &change) {
    if (!stopping_ && Memo_rcv->characterCount() >= recvViewLimit_) {
        if (!pausedLineShown_) {
            RecvOut(kReceptionPausedLine);
            pausedLineShown_ = true;
        }
        return false;
    }
    if (change.kind == RecvHandOver::Kind::Line) {
        RecvOut(change.line);
        return true;
    }
    formatted_.truncate(0);
    formatReceived(formatted_, change.bytes.data(), change.count, CheckBox_hex->isChecked(),
                   newlineCode.load());
    Memo_rcv->appendText(QLatin1StringView(formatted_));
    Memo_rcv->refresh();
    return true;
}

// ---- Send text --------------------------------------------------------------------------

void TForm2::Button_FIFOExamClick(QObject *) {
    FifoSendText();
}

void TForm2::FifoSendText() {
    const QString typed = LabeledEdit_stext->text();
    const kdr740::ShiftJisResult encoded = kdr740::encodeShiftJis(typed);
    if (encoded.unencodable) {
        // Replacing the character would send the board something the operator never typed.
        const char32_t c = *encoded.unencodable;
        InfoOut(QStringLiteral("SEND NG: '%1' (U+%2) cannot be sent in Shift-JIS; nothing sent")
                    .arg(QString::fromUcs4(&c, 1))
                    .arg(static_cast<uint>(c), 4, 16, QChar(u'0')));
        return;
    }
    std::uint32_t n = static_cast<std::uint32_t>(encoded.bytes.size());
    std::vector<std::uint8_t> buffer(n + 3);
    std::copy(encoded.bytes.cbegin(), encoded.bytes.cend(), buffer.begin());
    QString log = typed;
    if (CheckBox_addcr->isChecked()) {
        buffer[n++] = 0x0D;
        log += QStringLiteral("<cr>");
    }
    if (CheckBox_addlf->isChecked()) {
        buffer[n++] = 0x0A;
        log += QStringLiteral("<lf>");
    }
    buffer[n] = 0x00;
    const QString line = QStringLiteral("SEND:") + log;
    std::uint32_t written = 0;
    if (FifoWrite(buffer.data(), n, &written) == 0) {
        InfoOut(line);
        return;
    }
    InfoOut(QStringLiteral("FT_Write ERROR"));
    // A write cut short by a slow or stalled board left part of the text at the board.
    if (written > 0)
        InfoOut(QStringLiteral("FT_Write: %1 of %2 bytes went out").arg(written).arg(n));
}

int TForm2::FifoWrite(const std::uint8_t *buffer, std::uint32_t count, std::uint32_t *written) {
    std::uint32_t done = 0;
    const FT_STATUS status = FT_Write(ftHandle, const_cast<std::uint8_t *>(buffer), count, &done);
    if (written)
        *written = std::min(done, count);
    return status == FT_OK ? 0 : -1;
}
