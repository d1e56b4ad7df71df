// A fresh main window in a scratch current directory, with virtual boards only and the
// error box captured instead of shown.
#pragma once

#include "DeviceList.h"
#include "ErrorDisplay.h"
#include "QtPrinters.h"
#include "test_main.h"
#include "virtual/VirtualBoards.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>

// Fails the test whenever FIFO OPEN succeeds with the handle 0, which names no device. A slip
// that hands out 0 once would otherwise show only where a process's first open is checked.
class OpenHandleCheck : public QObject {
public:
    explicit OpenHandleCheck(TForm2 &window) : QObject(&window), window_(window) {
        window.Button_FIFOClose->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        // FIFO CLOSE is enabled once the device is open and its worker runs.
        if (event->type() == QEvent::EnabledChange && window_.Button_FIFOClose->isEnabled()) {
            EXPECT_NE(window_.ftHandleValue(), nullptr) << "FIFO OPEN succeeded under the handle 0";
        }
        return false;
    }

private:
    TForm2 &window_;
};

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        resetBoards();
        previousDir_ = QDir::currentPath();
        ASSERT_TRUE(dir_.isValid());
        QDir::setCurrent(dir_.path());
        previousSink_ = kdr740::setErrorSink([this](const QString &m) { errors.append(m); });
    }

    void TearDown() override {
        window.reset();
        kdr740::setErrorSink(previousSink_);
        QDir::setCurrent(previousDir_);
        resetBoards();
    }

    // Devices a test left open would otherwise keep their serials taken.
    static void resetBoards() {
        kdr740::device::DeviceList::instance().closeAll();
        kdr740::device::VirtualBoards::clear();
    }

    void writeSettings(const QByteArray &content, const QString &folder = QString()) {
        QFile file((folder.isEmpty() ? dir_.path() : folder) + QStringLiteral("/SET.INF"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    TForm2 &open() {
        window.reset();
        window = TForm2::create();
        new OpenHandleCheck(*window);
        return *window;
    }

    // A loopback board named in SET.INF, and a window whose FIFO OPEN finds it.
    std::shared_ptr<kdr740::device::VirtualBoard>
    boardAndWindow(kdr740::device::VirtualBoardConfig config = {}) {
        if (config.serial.empty())
            config.serial = "FT000001";
        auto board = kdr740::device::VirtualBoards::add(config);
        writeSettings("[SERIAL]\nNO=" + QByteArray::fromStdString(config.serial) + "\n");
        open();
        return board;
    }

    QStringList infoLines() const { return window->Memo->toPlainText().split(u'\n'); }

    // The enabled states of FIFO OPEN, FIFO CLOSE, FIFO SND, newline box, SYNC, ASYNC.
    std::vector<bool> guardStates() const {
        return {window->Button_FIFOOpen->isEnabled(), window->Button_FIFOClose->isEnabled(),
                window->Button_FIFOExam->isEnabled(), window->ComboBox_kaich->isEnabled(),
                window->RadioButton1->isEnabled(),    window->RadioButton2->isEnabled()};
    }

    std::unique_ptr<TForm2> window;
    QStringList errors;

private:
    QTemporaryDir dir_;
    QString previousDir_;
    kdr740::ErrorSink previousSink_;
};

inline const std::vector<bool> kAtStart{false, false, false, true, true, true};
inline const std::vector<bool> kReady{true, false, false, true, true, true};
inline const std::vector<bool> kOpen{false, true, true, false, false, false};
