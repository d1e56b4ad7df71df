#include "Session.h"

#include "Ftrecv1.h"
#include "HandOver.h"
#include "OpenAdvice.h"
#include "PreflightLine.h"
#include "RecvHandOver.h"
#include "ShiftJis.h"
#include "StoppableWrite.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <functional>

namespace kdr740 {

const QString Session::kReceptionPausedLine =
    QStringLiteral("-- Reception paused: this view is full. Memo Clear resumes it. --");
const QString Session::kViewFullLine =
    QStringLiteral("-- This view is full and shows no more; the link check and the capture go on. "
                   "Memo Clear resumes showing. --");

namespace {

// Device settings of a session.
constexpr std::uint8_t kBitModeMask = 0x00;
constexpr std::uint8_t kLatencyMs = 2;
constexpr std::uint32_t kUsbInSize = 0xFFFF;
constexpr std::uint32_t kUsbOutSize = 0x1000;
constexpr std::uint8_t kXon = 0x10;
constexpr std::uint8_t kXoff = 0x13;

// One step of the open sequence: its log line's name when it succeeds and when it fails.
struct OpenStep {
    StepId id;
    const char *name;
    const char *failedName;
    std::function<bool()> call;
};

QString hex4(std::uint32_t value) {
    return QStringLiteral("%1").arg(value, 4, 16, QChar(u'0')).toUpper();
}

QString bufferText(const char *buffer, int size) {
    return QString::fromUtf8(buffer, static_cast<qsizetype>(qstrnlen(buffer, size)));
}

} // namespace

Session::Session(ReceivedDataSink &sink, ReceiveTaps &taps, QObject *parent)
    : QObject(parent), sink_(sink), taps_(taps) {
    // A tap added while the view holds reception takes the bytes from then on.
    taps_.setOnAdded([this] {
        if (state_ == SessionState::Paused)
            resume();
    });
}

Session::~Session() {
    taps_.setOnAdded({});
    // A writer from another thread must not outlive the session it writes through.
    emit closing();
    // The worker must never outlive the sink it hands its output to.
    RecvThreadStop();
}

void Session::setState(SessionState state) {
    if (state_ == state)
        return;
    state_ = state;
    emit stateChanged(state);
}

void Session::logStep(StepId id, const char *name, bool ok, const QString &reason) {
    SessionEvent event;
    event.kind = SessionEvent::Kind::Step;
    event.step = id;
    event.ok = ok;
    event.text = QString::fromLatin1(name);
    event.reason = reason;
    steps_.push_back(stepOf(event));
    report(event);
}

// ---- Open and close ----------------------------------------------------------------------

void Session::listDevices() {
    SessionEvent listing;
    listing.kind = SessionEvent::Kind::Listing;
    QStringList &lines = listing.lines;
    std::uint32_t count = 0;
    if (FT_CreateDeviceInfoList(&count) == FT_OK)
        lines << QStringLiteral("FT_CreateDeviceInfoList OK\n");
    lines << QStringLiteral("-------information----------");
    for (std::uint32_t index = 0; index < count; ++index) {
        std::uint32_t flags = 0, type = 0, id = 0, location = 0;
        char serial[FT_SERIAL_NUMBER_SIZE] = {};
        char description[FT_DESCRIPTION_SIZE] = {};
        // The listing reports handles of chips open here; the session's own stays as it is.
        FT_HANDLE listed = nullptr;
        if (FT_GetDeviceInfoDetail(index, &flags, &type, &id, &location, serial, description,
                                   &listed) != FT_OK)
            continue;
        lines << QStringLiteral("No: ") + QString::number(index)
              << QStringLiteral("   SerialNumber:    ") + bufferText(serial, sizeof serial)
              << QStringLiteral("   Description:     ") +
                     bufferText(description, sizeof description)
              << QStringLiteral("   VID_PID:           ") + hex4(id >> 16) + u'_' +
                     hex4(id & 0xFFFF);
    }
    lines << QStringLiteral("-----------------");
    report(listing);
}

int Session::FifoOpen(const QString &serial, bool syncFifo) {
    // A running session's chip is in use by its worker; FIFO OPEN is disabled meanwhile.
    if (receiving())
        return -1;
    setState(SessionState::Opening);
    serial_ = serial;
    syncFifo_ = syncFifo;
    steps_.clear();
    // A chip that an earlier open left open after a failed step, or whose close failed, is
    // let go quietly first, or this open could never take it again and nothing would ever
    // close it.
    if (ftHandle_) {
        notClosed_.push_back(ftHandle_);
        ftHandle_ = nullptr;
    }
    releaseNotClosed();
    listDevices();

    const QByteArray serialBytes = serial.toUtf8();
    const OpenStep steps[] = {
        {StepId::OpenBySerial, "FT_OPEN_BY_SERIAL_NUMBER", "FT_OPEN_BY_SERIAL_NUMBER",
         [&] {
             return FT_OpenEx(serialBytes.constData(), FT_OPEN_BY_SERIAL_NUMBER, &ftHandle_) ==
                    FT_OK;
         }},
        {StepId::SetBitMode,
         syncFifo ? "FT_SetBitMode(Sync-FIFO Mode)" : "FT_SetBitMode(Async-FIFO Mode)",
         syncFifo ? "FT_SetBitMode(Sync-FIFO Mode)" : "FT_SetBitMode(Async-FIFO Mode)",
         [&] {
             return FT_SetBitMode(ftHandle_, kBitModeMask,
                                  syncFifo ? FT_BITMODE_SYNC_FIFO : FT_BITMODE_RESET) == FT_OK;
         }},
        {StepId::SetLatencyTimer, "FT_SetLatencyTimer", "FT_SetLatencyTimer",
         [&] { return FT_SetLatencyTimer(ftHandle_, kLatencyMs) == FT_OK; }},
        // The OK line carries the board's historical spelling.
        {StepId::SetUsbParameters, "FT_SetUSBParameterse", "FT_SetUSBParameters",
         [&] { return FT_SetUSBParameters(ftHandle_, kUsbInSize, kUsbOutSize) == FT_OK; }},
        {StepId::SetFlowControl, "FT_SetFlowControl", "FT_SetFlowControl",
         [&] { return FT_SetFlowControl(ftHandle_, FT_FLOW_RTS_CTS, kXon, kXoff) == FT_OK; }},
    };
    bool ok = true;
    bool opened = false;
    for (const OpenStep &step : steps) {
        ok = step.call();
        // Why the chip would not open, where the device layer can tell (no permission, busy).
        const std::string why =
            !ok && step.id == StepId::OpenBySerial ? device::whyOpenFailed() : std::string();
        logStep(step.id, ok ? step.name : step.failedName, ok, QString::fromStdString(why));
        if (!ok)
            break;
        opened = true;
    }
    // A chip whose EEPROM keeps channel A out of 245 FIFO mode accepts every step and then
    // passes no data; only then is there a line, so a good chip's log stays as it was.
    if (opened) {
        if (const auto line = eeprom::eepromPreflightLine(ftHandle_)) {
            SessionEvent note;
            note.kind = SessionEvent::Kind::EepromNote;
            note.text = QString::fromStdString(*line);
            report(note);
        }
    }
    logStep(StepId::FifoOpen, "FifoOpen()", ok);
    if (!ok) {
        setState(SessionState::Closed);
        return -1;
    }
    RecvThreadStart();
    setState(SessionState::Receiving);
    return 0;
}

int Session::FifoClose() {
    logStep(StepId::ModeReset, "Mode Reset",
            FT_SetBitMode(ftHandle_, kBitModeMask, FT_BITMODE_RESET) == FT_OK);
    if (FT_Close(ftHandle_) == FT_OK) {
        ftHandle_ = nullptr;
        logStep(StepId::FifoClose, "FifoClose()", true);
        return 1;
    }
    logStep(StepId::FifoClose, "FifoClose()", false);
    return 0;
}

void Session::FifoShutdown() {
    FifoClose();
    ftHandle_ = nullptr;
    releaseNotClosed();
}

// As a close does, the mode is reset first; a handle stays until its close succeeds.
void Session::releaseNotClosed() {
    std::erase_if(notClosed_, [](FT_HANDLE handle) {
        FT_SetBitMode(handle, kBitModeMask, FT_BITMODE_RESET);
        return FT_Close(handle) == FT_OK;
    });
}

void Session::close() {
    if (state_ == SessionState::Stopping || state_ == SessionState::Exited)
        return;
    emit closing();
    RecvThreadStop();
    FifoClose();
    setState(SessionState::Closed);
    // The Exit that came during this close's stop goes on now.
    if (std::exchange(exitQueued_, false))
        emit exitDue();
}

bool Session::exitNowOrAfterStop() {
    if (state_ != SessionState::Stopping)
        return true;
    exitQueued_ = true;
    return false;
}

void Session::shutdown() {
    if (state_ == SessionState::Stopping || state_ == SessionState::Exited)
        return;
    emit closing();
    RecvThreadStop();
    FifoShutdown();
    exitQueued_ = false;
    setState(SessionState::Exited);
}

// ---- Receive worker: start, stop, hand-over ----------------------------------------------

void Session::RecvThreadStart() {
    viewStopped_ = false;
    channel_ = new HandOverChannel([this](RecvHandOver &change) { return carryOut(change); }, this);
    worker_ = new ft_recv(ftHandle_, *channel_, &taps_, sink_.showsBlocks());
    worker_->start();
}

void Session::RecvThreadStop() {
    if (!worker_)
        return;
    // Taken out first, so that a stop reached from the events run below leaves it alone.
    ft_recv *worker = worker_;
    HandOverChannel *channel = channel_;
    worker_ = nullptr;
    channel_ = nullptr;
    setState(SessionState::Stopping);

    worker->requestStop();
    // A full sink must not hold the worker back from ending.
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
    SessionEvent ended;
    ended.kind = SessionEvent::Kind::ReceptionEnded;
    ended.text = QStringLiteral("stopped");
    report(ended);
    setState(SessionState::Closed);
}

void Session::resume() {
    viewStopped_ = false;
    if (state_ == SessionState::Paused) {
        setState(SessionState::Receiving);
        report(SessionEvent::of(SessionEvent::Kind::ReceptionResumed));
    }
    if (channel_)
        channel_->retry();
}

bool Session::carryOut(RecvHandOver &change) {
    const bool full = state_ != SessionState::Stopping && sink_.full();
    // A check or a capture must see every byte as it comes: the view only stops showing.
    if (full && !taps_.empty()) {
        if (!viewStopped_) {
            sink_.showLine(kViewFullLine);
            viewStopped_ = true;
        }
    } else if (full) {
        if (state_ != SessionState::Paused) {
            sink_.showLine(kReceptionPausedLine);
            setState(SessionState::Paused);
            report(SessionEvent::of(SessionEvent::Kind::ReceptionHeld));
        }
        return false;
    }
    switch (change.kind) {
    case RecvHandOver::Kind::Started:
        sink_.showLine(change.line);
        report(SessionEvent::of(SessionEvent::Kind::ReceptionStarted));
        break;
    case RecvHandOver::Kind::Line: {
        sink_.showLine(change.line);
        SessionEvent failed;
        failed.kind = SessionEvent::Kind::ReceptionFailed;
        failed.text = change.line;
        report(failed);
        break;
    }
    case RecvHandOver::Kind::Block:
        if (!viewStopped_)
            sink_.showBlock(change.bytes.data(), change.count);
        break;
    }
    return true;
}

// ---- Send text --------------------------------------------------------------------------

bool Session::FifoSendText(const QString &typed, bool addCr, bool addLf) {
    const ShiftJisResult encoded = encodeShiftJis(typed);
    if (encoded.unencodable) {
        // Replacing the character would send the board something the operator never typed.
        SessionEvent refused;
        refused.kind = SessionEvent::Kind::SendRefused;
        refused.text = notInShiftJis(*encoded.unencodable);
        report(refused);
        return false;
    }
    return sendBytes(encoded.bytes, typed, addCr, addLf);
}

bool Session::sendBytes(const QByteArray &bytes, const QString &shown, bool addCr, bool addLf) {
    std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
    std::vector<std::uint8_t> buffer(n + 3);
    std::copy(bytes.cbegin(), bytes.cend(), buffer.begin());
    QString log = shown;
    if (addCr) {
        buffer[n++] = 0x0D;
        log += QStringLiteral("<cr>");
    }
    if (addLf) {
        buffer[n++] = 0x0A;
        log += QStringLiteral("<lf>");
    }
    buffer[n] = 0x00;
    SessionEvent sent;
    sent.kind = SessionEvent::Kind::Sent;
    sent.text = log;
    sent.total = n;
    sent.ok = FifoWrite(buffer.data(), n, &sent.written) == 0;
    report(sent);
    return sent.ok;
}

bool Session::writeTurn(const std::uint8_t *bytes, std::uint32_t count, std::uint32_t &written,
                        const std::atomic<bool> &stop) {
    std::lock_guard lock(writeMutex_);
    written = 0;
    if (!ftHandle_)
        return false;
    const FT_STATUS status = device::writeUnlessStopped(ftHandle_, bytes, count, written, stop);
    written = std::min(written, count);
    return status == FT_OK;
}

int Session::FifoWrite(const std::uint8_t *buffer, std::uint32_t count, std::uint32_t *written) {
    std::lock_guard lock(writeMutex_);
    std::uint32_t done = 0;
    const FT_STATUS status = FT_Write(ftHandle_, const_cast<std::uint8_t *>(buffer), count, &done);
    if (written)
        *written = std::min(done, count);
    return status == FT_OK ? 0 : -1;
}

} // namespace kdr740
