// FIFO SND: the bytes the board gets, the count of the one write, and the log line.
#include "StartLine.h"
#include "WindowFixture.h"

using kdr740::device::VirtualBoard;

namespace {
std::vector<std::uint8_t> bytes(const QByteArray &b) {
    return std::vector<std::uint8_t>(b.begin(), b.end());
}
} // namespace

// Each test starts with the FIFO open and the board's records emptied, so what it reads back stems
// from its own presses of the send button.
class SendTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        board = boardAndWindow();
        window->RadioButton2->setChecked(true);
        window->Button_FIFOOpenClick(nullptr);
        ASSERT_EQ(guardStates(), kOpen);
        // Past the drain, so echoes are shown and the worker makes no more calls but polls.
        ASSERT_TRUE(startLineShown(*window->Memo_rcv));
        // Drops whatever opening the FIFO left behind; the refusal test needs this, as it expects
        // both records to be empty without clearing them itself.
        board->takeWritten();
        board->clearCalls();
        window->Memo->clear();
    }

    // Sets the field and both boxes before the click, then returns the whole log; clearing Memo
    // first means the result holds this press alone.
    QString send(const QString &text, bool cr, bool lf) {
        window->Memo->clear();
        window->LabeledEdit_stext->setText(text);
        window->CheckBox_addcr->setChecked(cr);
        window->CheckBox_addlf->setChecked(lf);
        window->Button_FIFOExam->click();
        return window->Memo->toPlainText();
    }

    std::shared_ptr<VirtualBoard> board;
};

// Text and terminators must go out together: "AB" with both boxes set is one FT_Write(4). With
// nothing to send, a write of zero bytes is still expected. Typed "<cr>" logs the same line as a
// real CR, so only the byte check tells them apart.
TEST_F(SendTest, SendsTextWithOptionalCrLfInOneWrite) {
    struct Case {
        QString text;
        bool cr, lf;
        QByteArray sent;
        QString line;
    } cases[] = {
        {"", false, false, "", "SEND:"},
        {"", true, false, "\r", "SEND:<cr>"},
        {"", false, true, "\n", "SEND:<lf>"},
        {"", true, true, "\r\n", "SEND:<cr><lf>"},
        {"AB", true, true, "AB\r\n", "SEND:AB<cr><lf>"},
        {"<cr>", false, false, "<cr>", "SEND:<cr>"},
        {"送信", false, true, "\x91\x97\x90\x4D\n", "SEND:送信<lf>"},
    };
    for (const auto &c : cases) {
        board->clearCalls();
        EXPECT_EQ(send(c.text, c.cr, c.lf), c.line + u'\n') << c.text.toStdString();
        EXPECT_EQ(board->takeWritten(), bytes(c.sent)) << c.text.toStdString();
        EXPECT_EQ(board->calls(),
                  std::vector<std::string>{"FT_Write(" + std::to_string(c.sent.size()) + ")"});
    }
    // The field and the boxes keep their state; a second press sends the same again.
    EXPECT_EQ(window->LabeledEdit_stext->text(), QStringLiteral("送信"));
    // Clicks directly, since send() would set the inputs again and hide a lost state.
    window->Button_FIFOExam->click();
    EXPECT_EQ(board->takeWritten(), bytes("\x91\x97\x90\x4D\n"));
}

TEST_F(SendTest, LoopbackEchoAppearsInTheReceivedView) {
    // The echoed CR and LF are expected as two dots after the text.
    send(QStringLiteral("hello"), true, true);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->Memo_rcv->text().endsWith(QStringLiteral("hello..\n")); }, 20000));
}

TEST_F(SendTest, FailedWriteLogsOnlyTheError) {
    // Set only now because SetUp needs a working open.
    board->setFailing("FT_Write", true);
    EXPECT_EQ(send(QStringLiteral("AB"), true, false), QStringLiteral("FT_Write ERROR\n"));
    EXPECT_EQ(guardStates(), kOpen);
    EXPECT_EQ(window->LabeledEdit_stext->text(), QStringLiteral("AB"));
}

TEST_F(SendTest, TextShiftJisCannotCarryIsRefusedWhole) {
    const QString line = send(QStringLiteral("A€B"), true, true);
    EXPECT_TRUE(line.startsWith(QStringLiteral("SEND NG: '€' (U+20ac)"))) << line.toStdString();
    EXPECT_EQ(line.count(u'\n'), 1);
    EXPECT_TRUE(board->takeWritten().empty());
    // Not even the encodable "A" may reach the board.
    EXPECT_TRUE(board->calls().empty());
}
