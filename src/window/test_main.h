// The main window: its controls, the device session, the receive worker's start and stop,
// and sending text.
#pragma once

#include "Ftrecv1.h"
#include "ReceiveTaps.h"
#include "d2xx.h"
#include "ui_test_main.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The serial number FIFO OPEN opens; follows every change of the serial field.
extern QString SerialNo;

class HandOverChannel;
namespace kdr740 {
class FileCapture;
}

class TForm2 : public QWidget, public Ui::TForm2 {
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

    FT_HANDLE ftHandleValue() const { return ftHandle; }
    std::int8_t newlineCodeValue() const { return newlineCode.load(); }
    ft_recv *recvThreadValue() const { return recvThread; }
    // Set once Exit has run its steps: the application is ending.
    bool exitDone() const { return exitDone_; }

    // Characters the received-data view may hold before reception pauses until Memo Clear.
    qint64 recvViewLimit() const { return recvViewLimit_; }
    void setRecvViewLimit(qint64 characters) { recvViewLimit_ = characters; }
    static const QString kReceptionPausedLine;

    // What sees every received byte beside the view; kept across sessions.
    ReceiveTaps &receiveTaps() { return receiveTaps_; }
    // "Capture to File..." of the received-data view.
    kdr740::FileCapture *fileCapture() const { return capture_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    int FifoOpen();
    int FifoClose();
    void FifoShutdown();
    void releaseNotClosed();
    // `written`, if given, gets how many bytes went out, also of a failed write.
    int FifoWrite(const std::uint8_t *buffer, std::uint32_t count,
                  std::uint32_t *written = nullptr);
    void FifoSendText();
    void RecvThreadStart();
    void RecvThreadStop();

    void connectHandlers();
    bool carryOut(RecvHandOver &change);
    void logStep(const char *step, bool ok);

    ft_recv *recvThread = nullptr;
    std::atomic<std::int8_t> newlineCode{0};
    FT_HANDLE ftHandle = nullptr;
    // Chips whose close failed, tried again at each FIFO OPEN and at Exit.
    std::vector<FT_HANDLE> notClosed_;

    HandOverChannel *channel_ = nullptr;
    ReceiveTaps receiveTaps_;
    kdr740::FileCapture *capture_ = nullptr;
    // Kept between passes so formatting one does not allocate.
    QByteArray formatted_;
    qint64 recvViewLimit_;
    bool pausedLineShown_ = false;
    bool stopping_ = false;
    bool exitAfterStop_ = false;
    bool exitDone_ = false;
};

// The one main window of the application.
extern TForm2 *Form2;
