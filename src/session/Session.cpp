#include "Session.h"

#include "Ftrecv1.h"
#include "HandOver.h"
#include "OpenAdvice.h"
#include "PreflightLine.h"
#include "RecvHandOver.h"
#include "ShiftJis.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <functional>

namespace kdr740 {

const QString Session::kReceptionPausedLine =
    QStringLiteral("-- Reception paused: this view is full. Memo Clear resumes it. --");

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
    : QObject(parent), sink_(sink), taps_(taps) {}

Session::~Session() {
    // The worker must never outlive the sink it hands its output to.
    RecvThreadStop();
}

void Session::setState(SessionState state) {
    if (state_ == state)
        return;
    state_ = state;
    emit stateChanged(state);
}

void Session::logStep(const char *step, bool ok) {
    emit infoLine(QString::fromLatin1(step) +
                  (ok ? QStringLiteral(" : OK") : QStringLiteral(" : NG")));
}

// ---- Open and close ----------------------------------------------------------------------

bool Session::isListingLine(const QString &line) {
    return line.startsWith(u'-') || line.startsWith(u' ') || line.startsWith(u"No: ") ||
           line.startsWith(u"FT_CreateDeviceInfoList");
}

void Session::listDevices() {
    std::uint32_t count = 0;
    if (FT_CreateDeviceInfoList(&count) == FT_OK)
        emit infoLine(QStringLiteral("FT_CreateDeviceInfoList OK\n"));
    emit infoLine(QStringLiteral("-------information----------"));
    for (std::uint32_t index = 0; index < count; ++index) {
        std::uint32_t flags = 0, type = 0, id = 0, location = 0;
        char serial[FT_SERIAL_NUMBER_SIZE] = {};
        char description[FT_DESCRIPTION_SIZE] = {};
        // The listing reports handles of chips open here; the session's own stays as it is.
        FT_HANDLE listed = nullptr;
        if (FT_GetDeviceInfoDetail(index, &flags, &type, &id, &location, serial, description,
                                   &listed) != FT_OK)
            continue;
        emit infoLine(QStringLiteral("No: ") + QString::number(index));
        emit infoLine(QStringLiteral("   SerialNumber:    ") + bufferText(serial, sizeof serial));
        emit infoLine(QStringLiteral("   Description:     ") +
                      bufferText(description, sizeof description));
        emit infoLine(QStringLiteral("   VID_PID:           ") + hex4(id >> 16) + u'_' +
                      hex4(id & 0xFFFF));
    }
    emit infoLine(QStringLiteral("-----------------"));
}

int Session::FifoOpen(const QString &serial, bool syncFifo) {
    // A running session's chip is in use by its worker; FIFO OPEN is disabled meanwhile.
    if (receiving())
        return -1;
    setState(SessionState::Opening);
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
        {"FT_OPEN_BY_SERIAL_NUMBER", "FT_OPEN_BY_SERIAL_NUMBER",
         [&] {
             return FT_OpenEx(serialBytes.constData(), FT_OPEN_BY_SERIAL_NUMBER, &ftHandle_) ==
                    FT_OK;
         }},
        {syncFifo ? "FT_SetBitMode(Sync-FIFO Mode)" : "FT_SetBitMode(Async-FIFO Mode)",
         syncFifo ? "FT_SetBitMode(Sync-FIFO Mode)" : "FT_SetBitMode(Async-FIFO Mode)",
         [&] {
             return FT_SetBitMode(ftHandle_, kBitModeMask,
                                  syncFifo ? FT_BITMODE_SYNC_FIFO : FT_BITMODE_RESET) == FT_OK;
         }},
        {"FT_SetLatencyTimer", "FT_SetLatencyTimer",
         [&] { return FT_SetLatencyTimer(ftHandle_, kLatencyMs) == FT_OK; }},
        // The OK line carries the board's historical spelling.
        {"FT_SetUSBParameterse", "FT_SetUSBParameters",
         [&] { return FT_SetUSBParameters(ftHandle_, kUsbInSize, kUsbOutSize) == FT_OK; }},
        {"FT_SetFlowControl", "FT_SetFlowControl",
         [&] { return FT_SetFlowControl(ftHandle_, FT_FLOW_RTS_CTS, kXon, kXoff) == FT_OK; }},
    };
    bool ok = true;
    bool opened = false;
    for (const OpenStep &step : steps) {
        ok = step.call();
        logStep(ok ? step.name : step.failedName, ok);
        if (!ok && &step == &steps[0] && !device::whyOpenFailed().empty())
            emit infoLine(QString::fromStdString(device::whyOpenFailed()));
        if (!ok)
            break;
        opened = true;
    }
    // A chip whose EEPROM keeps channel A out of 245 FIFO mode accepts every step and then
    // passes no data; only then is there a line, so a good chip's log stays as it was.
    if (opened) {
        if (const auto line = eeprom::eepromPreflightLine(ftHandle_))
            emit infoLine(QString::fromStdString(*line));
    }
    logStep("FifoOpen()", ok);
    if (!ok) {
        setState(SessionState::Closed);
        return -1;
    }
    RecvThreadStart();
    setState(SessionState::Receiving);
    return 0;
}

int Session::FifoClose() {
    logStep("Mode Reset", FT_SetBitMode(ftHandle_, kBitModeMask, FT_BITMODE_RESET) == FT_OK);
    if (FT_Close(ftHandle_) == FT_OK) {
        ftHandle_ = nullptr;
        logStep("FifoClose()", true);
        return 1;
    }
    logStep("FifoClose()", false);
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
    RecvThreadStop();
    FifoClose();
    setState(SessionState::Closed);
}

void Session::shutdown() {
    if (state_ == SessionState::Stopping || state_ == SessionState::Exited)
        return;
    RecvThreadStop();
    FifoShutdown();
    exitQueued_ = false;
    setState(SessionState::Exited);
}

// ---- Receive worker: start, stop, hand-over ----------------------------------------------

void Session::RecvThreadStart() {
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
    setState(SessionState::Closed);
}

void Session::resume() {
    if (state_ == SessionState::Paused)
        setState(SessionState::Receiving);
    if (channel_)
        channel_->retry();
}

bool Session::carryOut(RecvHandOver &change) {
    if (state_ != SessionState::Stopping && sink_.full()) {
        if (state_ != SessionState::Paused) {
            sink_.showLine(kReceptionPausedLine);
            setState(SessionState::Paused);
        }
        return false;
    }
    if (change.kind == RecvHandOver::Kind::Line)
        sink_.showLine(change.line);
    else
        sink_.showBlock(change.bytes.data(), change.count);
    return true;
}

// ---- Send text --------------------------------------------------------------------------

bool Session::FifoSendText(const QString &typed, bool addCr, bool addLf) {
    const ShiftJisResult encoded = encodeShiftJis(typed);
    if (encoded.unencodable) {
        // Replacing the character would send the board something the operator never typed.
        emit infoLine(QStringLiteral("SEND NG: ") + notInShiftJis(*encoded.unencodable) +
                      QStringLiteral("; nothing sent"));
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
    const QString line = QStringLiteral("SEND:") + log;
    std::uint32_t written = 0;
    if (FifoWrite(buffer.data(), n, &written) == 0) {
        emit infoLine(line);
        return true;
    }
    emit infoLine(QStringLiteral("FT_Write ERROR"));
    // A write cut short by a slow or stalled board left part of the text at the board.
    if (written > 0)
        emit infoLine(QStringLiteral("FT_Write: %1 of %2 bytes went out").arg(written).arg(n));
    return false;
}

int Session::FifoWrite(const std::uint8_t *buffer, std::uint32_t count, std::uint32_t *written) {
    std::uint32_t done = 0;
    const FT_STATUS status = FT_Write(ftHandle_, const_cast<std::uint8_t *>(buffer), count, &done);
    if (written)
        *written = std::min(done, count);
    return status == FT_OK ? 0 : -1;
}

} // namespace kdr740
