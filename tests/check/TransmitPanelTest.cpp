// The Link Check window's Transmit part in the real window: the chosen pattern reaches a
// board that checks it, FIFO SND takes its turn between the transmitter's writes with its
// log line as ever, and the transmitter ends before the chip closes.
#include "TransmitPanel.h"
#include "ContextMenu.h"
#include "LinkCheckWindow.h"
#include "PatternSource.h"
#include "Wait.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>

#include <algorithm>

using kdr740::LinkCheckWindow;
using kdr740::TransmitPanel;
using kdr740::check::Pattern;
using kdr740::device::VirtualBoardConfig;

class TransmitPanelTest : public WindowFixture {
protected:
    LinkCheckWindow *openCheck() {
        pickFromContextMenu(window->Memo_rcv->viewport(), QStringLiteral("Link Check..."));
        return window->findChild<LinkCheckWindow *>();
    }

    // Serves events until `condition` holds.
    static bool serveUntil(const std::function<bool()> &condition) {
        const auto deadline = std::chrono::steady_clock::now() + kdr740::testing::kWaitLimit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    void fifoSend(const QString &text) {
        window->LabeledEdit_stext->setText(text);
        window->CheckBox_addcr->setChecked(true);
        window->CheckBox_addlf->setChecked(false);
        window->Button_FIFOExamClick(nullptr);
    }
};

TEST_F(TransmitPanelTest, ACheckingBoardGetsThePatternAndFifoSndTakesItsTurn) {
    VirtualBoardConfig config;
    config.serial = "CHECKS1";
    config.expect = Pattern::Counter16;
    auto board = boardAndWindow(config);
    window->Button_FIFOOpenClick(nullptr);
    LinkCheckWindow *check = openCheck();
    ASSERT_NE(check, nullptr);
    TransmitPanel *panel = check->transmitPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->onBox()->isEnabled());

    // FIFO SND's log line with nothing else sending, to compare with.
    const QString logBefore = window->Memo->toPlainText();
    fifoSend(QStringLiteral("hello"));
    const QString sendLine = window->Memo->toPlainText().mid(logBefore.size());
    ASSERT_FALSE(sendLine.isEmpty());
    board->takeWritten();

    check->patternBox()->setCurrentIndex(
        check->patternBox()->findText(QStringLiteral("counter16")));
    panel->bigEndianBox()->setChecked(true);
    panel->lsbFirstBox()->setChecked(true); // no bit order for a counter: left alone
    panel->onBox()->setChecked(true);
    ASSERT_TRUE(panel->transmitter().running());
    EXPECT_EQ(panel->statusLabel()->text(), QStringLiteral("Sending counter16, big-endian"));
    EXPECT_FALSE(panel->bigEndianBox()->isEnabled()) << "the variant is set while it runs";
    EXPECT_FALSE(panel->rateBox()->isEnabled());
    ASSERT_TRUE(serveUntil([&] { return panel->transmitter().figures().bytes > 200000; }));
    const QString logMid = window->Memo->toPlainText();
    fifoSend(QStringLiteral("hello"));
    EXPECT_EQ(window->Memo->toPlainText().mid(logMid.size()), sendLine);
    ASSERT_TRUE(serveUntil([&] { return panel->transmitter().figures().bytes > 400000; }));
    panel->onBox()->setChecked(false);
    ASSERT_TRUE(serveUntil([&] { return !panel->transmitter().running(); }));
    panel->refresh();
    const std::uint64_t sent = panel->transmitter().figures().bytes;
    EXPECT_EQ(panel->field(QStringLiteral("sent_bytes"))->text(), QString::number(sent));

    // The text went whole, between two writes; around it the pattern is unbroken.
    std::vector<std::uint8_t> written = board->takeWritten();
    const std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o', '\r'};
    const auto at = std::search(written.begin(), written.end(), text.begin(), text.end());
    ASSERT_NE(at, written.end());
    written.erase(at, at + std::ptrdiff_t(text.size()));
    kdr740::check::PatternSource source(Pattern::Counter16,
                                        kdr740::check::Variant{true, false, true});
    EXPECT_TRUE(written == source.take(sent)) << "the pattern was broken";

    // The board's own check: every byte came, the pattern found right after the first text.
    const kdr740::check::Figures f = board->receivedFigures();
    EXPECT_EQ(f.bytes, sent + text.size() * 2);
    EXPECT_EQ(f.lock_offset, std::optional<std::uint64_t>(text.size()));
    EXPECT_EQ(f.lock_losses, 0u);
    EXPECT_TRUE(f.variant.bigEndian);
}

TEST_F(TransmitPanelTest, FifoCloseEndsTheTransmissionFirst) {
    VirtualBoardConfig config;
    config.serial = "ECHO1";
    auto board = boardAndWindow(config);
    LinkCheckWindow *check = openCheck();
    ASSERT_NE(check, nullptr);
    TransmitPanel *panel = check->transmitPanel();
    EXPECT_FALSE(panel->onBox()->isEnabled()) << "nothing to send to before FIFO OPEN";
    window->Button_FIFOOpenClick(nullptr);
    ASSERT_TRUE(panel->onBox()->isEnabled());
    panel->rateBox()->setValue(5);
    panel->onBox()->setChecked(true);
    ASSERT_TRUE(serveUntil([&] { return panel->transmitter().figures().bytes > 10000; }));
    window->Button_FIFOCloseClick(nullptr);
    EXPECT_FALSE(panel->transmitter().running());
    EXPECT_FALSE(panel->onBox()->isChecked());
    EXPECT_FALSE(panel->onBox()->isEnabled());
    EXPECT_FALSE(board->isOpen());
    // Paced at 5 MB/s: never far ahead of the clock.
    const auto f = panel->transmitter().figures();
    EXPECT_LE(double(f.bytes), 5e6 * std::chrono::duration<double>(f.elapsed).count() + 65536);
}
