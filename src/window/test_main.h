// The main window: its controls and their handlers, which drive the device session and show
// what it reports.
#pragma once

#include "Ftrecv1.h"
#include "ReceiveTaps.h"
#include "ReceivedDataSink.h"
#include "Session.h"
#include "d2xx.h"
#include "ui_test_main.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

// The serial number FIFO OPEN opens; follows every change of the serial field.
extern QString SerialNo;

namespace kdr740 {
class FileCapture;
}

class TForm2 : public QWidget, public Ui::TForm2, private kdr740::ReceivedDataSink {
    Q_OBJECT
public:
    explicit TForm2(QWidget *owner = nullptr);
    ~TForm2() override;

    // Constructs the window and runs its creation event, as the application does.
    static std::unique_ptr<TForm2> create(QWidget *owner = nullptr);

    void Button_EXITClick(QObject *Sender);
    void Button_FIFOOpenClick(QObject *Sender);
    void Button_FIFOCloseClick(QObject *Sender);
    void Button_FIFOExamClick(QObject *Sender);
    void Button_MemoClearClick(QObject *Sender);
    void RadioButton1Click(QObject *Sender);
    void RadioButton2Click(QObject *Sender);
    void FormCreate(QObject *Sender);
    void Edit_SERIALChange(QObject *Sender);

    void InfoOut(const QString &text);
    void RecvOut(const QString &text);

    FT_HANDLE ftHandleValue() const { return session_->handle(); }
    std::int8_t newlineCodeValue() const { return newlineCode.load(); }
    ft_recv *recvThreadValue() const { return session_->worker(); }
    // Set once Exit has run its steps: the application is ending.
    bool exitDone() const { return session_->state() == kdr740::SessionState::Exited; }
    kdr740::Session &session() { return *session_; }

    // Characters the received-data view may hold before reception pauses until Memo Clear.
    qint64 recvViewLimit() const { return recvViewLimit_; }
    void setRecvViewLimit(qint64 characters) { recvViewLimit_ = characters; }
    static inline const QString &kReceptionPausedLine = kdr740::Session::kReceptionPausedLine;

    // What sees every received byte beside the view; kept across sessions.
    ReceiveTaps &receiveTaps() { return receiveTaps_; }
    // "Capture to File..." of the received-data view.
    kdr740::FileCapture *fileCapture() const { return capture_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void connectHandlers();
    // The controls a session enables or disables, from where it stands.
    void showSessionState();

    // The received-data view as the session's sink.
    void showLine(const QString &line) override;
    void showBlock(const std::uint8_t *bytes, std::uint32_t count) override;
    bool full() const override;

    std::atomic<std::int8_t> newlineCode{0};
    ReceiveTaps receiveTaps_;
    kdr740::Session *session_ = nullptr;
    kdr740::FileCapture *capture_ = nullptr;
    // Kept between passes so formatting one does not allocate.
    QByteArray formatted_;
    qint64 recvViewLimit_;
};
