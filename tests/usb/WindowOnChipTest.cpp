// The whole application path on an emulated FT232H: listing, configuration, reception and
// sending through the real window, worker, libftdi and libusb.
#include "LoopbackChipFixture.h"

#include "ErrorDisplay.h"
#include "QtPrinters.h"
#include "RunUntil.h"
#include "StartLine.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kdr740::device {
namespace {

// Adds the window and a working directory of its own to the emulated chip. Tests create the window
// themselves, once SetUp has prepared the settings file.
class WindowOnChipTest : public LoopbackChipFixture {
protected:
    void SetUp() override {
        LoopbackChipFixture::SetUp();
        // The settings file is put in the current directory, so this changes the directory for the
        // whole process.
        QDir::setCurrent(dir.path());
        QFile settings(dir.filePath(QStringLiteral("SET.INF")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        // The same serial that the emulated chip reports, so opening by serial number finds it.
        settings.write("[SERIAL]\r\nNO=FT7KDR01\r\n");
    }
    void TearDown() override {
        // The window must go before the base class empties the device list; left to the
        // destructor, it would go only afterwards.
        window.reset();
        LoopbackChipFixture::TearDown();
    }

    QTemporaryDir dir;
    std::unique_ptr<TForm2> window;
};

TEST_F(WindowOnChipTest, OpensConfiguresEchoesAndCloses) {
    window = TForm2::create();
    TForm2 &w = *window;
    w.RadioButton1->setChecked(true);
    w.Button_FIFOOpenClick(nullptr);
    const QStringList expected{
        "FT_CreateDeviceInfoList OK",
        "-------information----------",
        "No: 0",
        "   SerialNumber:    FT7KDR01",
        "   Description:     KDR-740 FIFO",
        "   VID_PID:           0403_6014",
        "-----------------",
        "FT_OPEN_BY_SERIAL_NUMBER : OK",
        "FT_SetBitMode(Sync-FIFO Mode) : OK",
        "FT_SetLatencyTimer : OK",
        "FT_SetUSBParameterse : OK",
        "FT_SetFlowControl : OK",
        "FifoOpen() : OK",
        "",
    };
    // The log ends in a line break, which makes the last element of the split empty.
    EXPECT_EQ(w.Memo->toPlainText().split(u'\n'), expected);
    EXPECT_NE(w.ftHandleValue(), nullptr);
    ASSERT_TRUE(startLineShown(*w.Memo_rcv));

    w.LabeledEdit_stext->setText(QStringLiteral("KDR-740"));
    w.CheckBox_addcr->setChecked(true);
    w.CheckBox_addlf->setChecked(true);
    w.Button_FIFOExamClick(nullptr);
    // Checked without waiting: the click itself writes the log line, while the echo comes back
    // later through the worker.
    EXPECT_TRUE(w.Memo->toPlainText().endsWith(QStringLiteral("SEND:KDR-740<cr><lf>\n")));
    // Nine bytes return. Carriage return and line feed lie below 0x2F as well and become the last
    // two dots.
    EXPECT_TRUE(kdr740::testing::runUntil([&] {
        return w.Memo_rcv->text() == kStartLine + "KDR.740..\n"; // "-" is below 0x2F
    })) << w.Memo_rcv->text().toStdString();

    // Leaves only the lines that closing writes.
    w.Memo->clear();
    w.Button_FIFOCloseClick(nullptr);
    EXPECT_EQ(w.Memo->toPlainText(), QStringLiteral("Mode Reset : OK\nFifoClose() : OK\n"));
}

// What the chip delivered before the cable went is shown, then the error line.
TEST_F(WindowOnChipTest, UnplugAfterDataShowsEveryByteThenStatusErrorsUntilClosed) {
    window = TForm2::create();
    TForm2 &w = *window;
    w.RadioButton2->setChecked(true);
    w.ComboBox_kaich->setEditText(QStringLiteral("0x80")); // no line breaks
    w.Button_FIFOOpenClick(nullptr);
    ASSERT_TRUE(w.Button_FIFOClose->isEnabled()) << w.Memo->toPlainText().toStdString();
    EXPECT_NE(w.ftHandleValue(), nullptr);
    ASSERT_TRUE(startLineShown(*w.Memo_rcv));
    ASSERT_EQ(w.Memo_rcv->text(), kStartLine);
    chip.setLoopback(false);

    QByteArray sent;
    // Runs from '0' (0x30) to 'u' (0x75), all above the limit for dots, so the bytes appear in the
    // view as they were sent.
    for (int i = 0; i < 5000; ++i)
        sent.append(static_cast<char>('0' + i % 70));
    chip.send(std::vector<std::uint8_t>(sent.begin(), sent.end()));
    // The UI serves no hand-over meanwhile, so most of it waits in the backend's queue.
    ASSERT_TRUE(kdr740::testing::waitUntil([&] { return chip.heldForHost() == 0; }));
    chip.unplug();

    // The 2 is the value of FT_DEVICE_NOT_FOUND.
    const QString expected =
        kStartLine + QString::fromLatin1(sent) + QStringLiteral("\nFT_GetStatus ERROR(2)");
    EXPECT_TRUE(
        kdr740::testing::runUntil([&] { return w.Memo_rcv->characterCount() >= expected.size(); }));
    // Compares only the beginning, since more error lines may follow until the window closes the
    // chip.
    EXPECT_TRUE(w.Memo_rcv->text().startsWith(expected))
        << w.Memo_rcv->text().left(200).toStdString();
    // Closing must still work without the chip, and the disabled button shows that the window took
    // it as closed.
    w.Button_FIFOCloseClick(nullptr);
    EXPECT_FALSE(w.Button_FIFOClose->isEnabled());
}

} // namespace
} // namespace kdr740::device
