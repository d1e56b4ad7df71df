// The window as the operator sees it, its line-adding rules and its own handlers.
#include "WindowFixture.h"

#include "AppInfo.h"

#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QStyleOptionButton>

namespace {

// One expected control. The name is its object name, the geometry is relative to the parent, and
// the class is checked with inherits(), so a subclass passes too.
struct ControlRow {
    const char *name;
    const char *className;
    const char *parent;
    QRect geometry;
    const char *text;
    bool enabled;
    int pointSize; // of the form's Tahoma
};

// The room a control leaves its caption, by the style's own reckoning.
int captionRoom(QWidget *w) {
    // Push buttons must be tested first, because they are abstract buttons as well and would
    // otherwise be measured as check boxes.
    if (auto *b = qobject_cast<QPushButton *>(w)) {
        QStyleOptionButton option;
        option.initFrom(b);
        // initFrom() fills in only the general widget state, so the caption has to be set by hand.
        option.text = b->text();
        return b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b).width();
    }
    if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        const auto element = qobject_cast<QRadioButton *>(w) ? QStyle::SE_RadioButtonContents
                                                             : QStyle::SE_CheckBoxContents;
        return b->style()->subElementRect(element, &option, b).width();
    }
    return w->contentsRect().width();
}

// Gives the text a user reads on a control, whatever its class calls it. For the editable combo
// box that is the edited text, which need not be in its list. Classes not handled here, such as
// the tab widget, give an empty text, and their rows in the layout table expect that.
QString textOf(QWidget *w) {
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentText();
    if (auto *p = qobject_cast<QPlainTextEdit *>(w))
        return p->toPlainText();
    return QString();
}

} // namespace

using WindowTest = WindowFixture;

TEST_F(WindowTest, LayoutMatchesTheFormDescription) {
    // Has to come before open(), because the serial shown in two of the rows is read when the
    // window is made.
    writeSettings("[SERIAL]\nNO=0000000\n");
    TForm2 &w = open();
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8(kdr740::kWindowCaption));
    EXPECT_EQ(w.size(), QSize(471, 572));
    w.show();

    // The three FIFO buttons are expected disabled because no mode has been chosen yet. Positions
    // inside the group box and the tab page count from that parent, not from the window.
    const ControlRow rows[] = {
        {"Label2", "QLabel", "TForm2", {8, 239, 24, 13}, "Info:", true, 8},
        {"Label3", "QLabel", "TForm2", {8, 413, 53, 13}, "Recv data:", true, 8},
        {"Label1", "QLabel", "TForm2", {308, 409, 67, 13}, "Newline code:", true, 8},
        {"LabelSerial", "QLabel", "TForm2", {32, 38, 39, 21}, "SERIAL:", true, 8},
        {"Memo", "QPlainTextEdit", "TForm2", {8, 258, 456, 145}, "", true, 8},
        {"PageControl1", "QTabWidget", "TForm2", {4, 62, 459, 171}, "", true, 8},
        {"GroupBox2", "QGroupBox", "TabSheet_main", {3, 48, 445, 97}, "機能ボタン", true, 8},
        {"Button_FIFOOpen", "QPushButton", "GroupBox2", {8, 14, 82, 35}, "FIFO OPEN", false, 8},
        {"Button_FIFOClose", "QPushButton", "GroupBox2", {177, 15, 82, 34}, "FIFO CLOSE", false, 8},
        {"Button_FIFOExam", "QPushButton", "GroupBox2", {96, 16, 75, 33}, "FIFO SND", false, 8},
        {"Button_MemoClear", "QPushButton", "GroupBox2", {351, 15, 81, 34}, "Memo Clear", true, 8},
        {"RadioButton1", "QRadioButton", "GroupBox2", {3, 64, 113, 17}, "SYNC 245 FIFO", true, 8},
        {"RadioButton2",
         "QRadioButton",
         "GroupBox2",
         {105, 64, 113, 17},
         "ASYNC 245 FIFO",
         true,
         8},
        {"LabeledEdit_stext", "QLineEdit", "TabSheet_main", {0, 21, 337, 21}, "", true, 8},
        {"LabeledEdit_stextLabel", "QLabel", "TabSheet_main", {0, 5, 44, 13}, "送信text", true, 8},
        {"CheckBox_addcr", "QCheckBox", "TabSheet_main", {349, 21, 42, 21}, "+CR", true, 8},
        {"CheckBox_addlf", "QCheckBox", "TabSheet_main", {397, 21, 42, 21}, "+LF", true, 8},
        {"Button_EXIT", "QPushButton", "TForm2", {398, 8, 65, 40}, "Exit", true, 8},
        {"Edit_comment",
         "QLineEdit",
         "TForm2",
         {8, 8, 384, 21},
         "KDR-470 Default SERIAL # is  0000000",
         false,
         8},
        {"Memo_rcv", "RecvView", "TForm2", {8, 436, 456, 128}, "", true, 8},
        {"CheckBox_hex", "QCheckBox", "TForm2", {95, 409, 42, 21}, "HEX", true, 8},
        {"ComboBox_kaich", "QComboBox", "TForm2", {381, 409, 66, 21}, "0x0a", true, 8},
        {"Edit_SERIAL", "QLineEdit", "TForm2", {77, 35, 92, 21}, "0000000", true, 8},
    };
    for (const auto &row : rows) {
        auto *control = w.findChild<QWidget *>(QString::fromLatin1(row.name));
        // A missing control ends the test here, since the checks below use the pointer.
        ASSERT_NE(control, nullptr) << row.name;
        EXPECT_TRUE(control->inherits(row.className)) << row.name;
        EXPECT_EQ(control->parentWidget()->objectName(), QString::fromLatin1(row.parent))
            << row.name;
        EXPECT_EQ(control->geometry(), row.geometry) << row.name;
        EXPECT_EQ(textOf(control), QString::fromUtf8(row.text)) << row.name;
        EXPECT_EQ(control->isEnabled(), row.enabled) << row.name;
        // QFont reports the family that was asked for, so this holds even where Tahoma is not
        // installed and another font is drawn.
        EXPECT_EQ(control->font().family(), QStringLiteral("Tahoma")) << row.name;
        EXPECT_EQ(control->font().pointSize(), row.pointSize) << row.name;
        if (qobject_cast<QAbstractButton *>(control) || qobject_cast<QLabel *>(control)) {
            // Ink, not advance: a caption's last pixel column may be its glyph's side bearing.
            EXPECT_LT(control->fontMetrics().tightBoundingRect(textOf(control)).right(),
                      captionRoom(control))
                << row.name << " cuts its caption";
        }
    }
    // The two radio buttons overlap in the form; the first one's caption must end before the
    // second begins.
    QStyleOptionButton first;
    first.initFrom(w.RadioButton1);
    // The rectangle is in the button's own coordinates, so the check below adds the button's x.
    // The first button reaches from 3 to 116 and the second starts at 105, an overlap of 11 pixels
    // that the caption must stay out of.
    const QRect firstText =
        w.style()->subElementRect(QStyle::SE_RadioButtonContents, &first, w.RadioButton1);
    EXPECT_LT(w.RadioButton1->x() + firstText.x() +
                  w.RadioButton1->fontMetrics().horizontalAdvance(w.RadioButton1->text()),
              w.RadioButton2->x());
    EXPECT_EQ(w.PageControl1->count(), 1);
    EXPECT_EQ(w.PageControl1->tabText(0), QStringLiteral("MENU"));
    EXPECT_EQ(w.PageControl1->currentWidget(), w.TabSheet_main);
    const QStringList items{QStringLiteral("0x0d"), QStringLiteral("0x0a"), QStringLiteral("0x00")};
    for (int i = 0; i < items.size(); ++i)
        EXPECT_EQ(w.ComboBox_kaich->itemText(i), items[i]);
    EXPECT_TRUE(w.ComboBox_kaich->isEditable());
}

// The casts give both views their common base class, so that one loop can check the scroll bars of
// two different types.
TEST_F(WindowTest, ViewsWrapScrollVerticallyAndAreEditable) {
    TForm2 &w = open();
    for (QAbstractScrollArea *view : {static_cast<QAbstractScrollArea *>(w.Memo),
                                      static_cast<QAbstractScrollArea *>(w.Memo_rcv)}) {
        EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }
    EXPECT_EQ(w.Memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_FALSE(w.Memo->isReadOnly());
    w.show();
    QTest::keyClicks(w.Memo_rcv, QStringLiteral("typed"));
    EXPECT_EQ(w.Memo_rcv->text(), QStringLiteral("typed"));
}

// Walks Qt's focus chain from each listed control to the next one.
TEST_F(WindowTest, TabOrderFollowsTheForm) {
    TForm2 &w = open();
    const QList<QWidget *> order{w.Memo,
                                 w.PageControl1,
                                 w.Button_FIFOOpen,
                                 w.Button_FIFOClose,
                                 w.Button_FIFOExam,
                                 w.Button_MemoClear,
                                 w.RadioButton1,
                                 w.RadioButton2,
                                 w.LabeledEdit_stext,
                                 w.CheckBox_addcr,
                                 w.CheckBox_addlf,
                                 w.Memo_rcv,
                                 w.Button_EXIT,
                                 w.Edit_comment,
                                 w.CheckBox_hex,
                                 w.ComboBox_kaich,
                                 w.Edit_SERIAL};
    for (int i = 0; i + 1 < order.size(); ++i) {
        QWidget *next = order[i]->nextInFocusChain();
        // Composite controls put their own parts in the chain; skip those.
        while (next != order[i + 1] && next != order[0] && next->parentWidget() &&
               !order.contains(next))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i + 1]) << i;
    }
}

// A label's buddy ties its caption to the field beside it. The accessible names are checked as
// well, and they leave out the colon of the visible captions.
TEST_F(WindowTest, EveryControlHasANameForAssistiveTechnology) {
    TForm2 &w = open();
    EXPECT_EQ(w.LabelSerial->buddy(), w.Edit_SERIAL);
    EXPECT_EQ(w.Label1->buddy(), w.ComboBox_kaich);
    EXPECT_EQ(w.LabeledEdit_stextLabel->buddy(), w.LabeledEdit_stext);
    EXPECT_EQ(w.Label2->buddy(), w.Memo);
    EXPECT_EQ(w.Label3->buddy(), w.Memo_rcv);
    EXPECT_EQ(w.Memo->accessibleName(), QStringLiteral("Info"));
    EXPECT_EQ(w.Memo_rcv->accessibleName(), QStringLiteral("Recv data"));
    EXPECT_EQ(w.ComboBox_kaich->accessibleName(), QStringLiteral("Newline code"));
    EXPECT_FALSE(w.Edit_comment->accessibleName().isEmpty());
    EXPECT_EQ(w.LabeledEdit_stext->accessibleName(), QStringLiteral("送信text"));
}

TEST_F(WindowTest, KeysDoWhatTheyDoInTheOriginalControls) {
    // The board is needed only at the end, where the pasted text is sent.
    auto board = boardAndWindow();
    TForm2 &w = *window;
    w.show();
    w.activateWindow();
    // Focus changes and key presses need an active window, so there is no point in going on
    // without one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // Longer than the 32767 characters a QLineEdit takes by default, so a field with the default
    // limit would cut the paste.
    const QString pasted(40000, u'7');
    QApplication::clipboard()->setText(pasted);
    // A text that is not in the list: a combo box that stores entries on Enter would grow by it,
    // which the count of three below would show.
    w.ComboBox_kaich->setEditText(QStringLiteral("0x41"));
    w.Edit_SERIAL->clear();

    struct Case {
        const char *what;
        QWidget *control;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget *focusAfter; // or a parent of it
        QString textAfter;
    } cases[] = {
        {"Enter in the newline-code box", w.ComboBox_kaich, Qt::Key_Return, Qt::NoModifier,
         w.ComboBox_kaich, QStringLiteral("0x41")},
        {"Tab in the information view", w.Memo, Qt::Key_Tab, Qt::NoModifier, w.PageControl1,
         QString()},
        {"paste into the send-text field", w.LabeledEdit_stext, Qt::Key_V, Qt::ControlModifier,
         w.LabeledEdit_stext, pasted},
        {"paste into the serial field", w.Edit_SERIAL, Qt::Key_V, Qt::ControlModifier,
         w.Edit_SERIAL, pasted},
    };
    for (const auto &c : cases) {
        c.control->setFocus();
        QTest::keyClick(c.control, c.key, c.modifiers);
        QWidget *focus = w.focusWidget();
        // Focus may land on an inner part of a control, such as the tab bar of PageControl1, so a
        // child of the expected control counts as well.
        EXPECT_TRUE(focus == c.focusAfter || c.focusAfter->isAncestorOf(focus))
            << c.what << ": focus on " << (focus ? focus->objectName().toStdString() : "none");
        const QString text = textOf(c.control);
        // EXPECT_EQ would print both texts in full, 40000 characters each. This prints the length
        // and the first 20 instead.
        EXPECT_TRUE(text == c.textAfter) << c.what << ": " << text.size() << " characters, \""
                                         << text.left(20).toStdString() << "\"";
    }
    EXPECT_EQ(w.ComboBox_kaich->count(), 3);
    EXPECT_EQ(SerialNo.size(), pasted.size());

    // The whole pasted text goes to the board.
    w.Edit_SERIAL->setText(QStringLiteral("FT000001"));
    w.RadioButton2->setChecked(true);
    w.Button_FIFOOpenClick(nullptr);
    w.Button_FIFOExamClick(nullptr);
    // Each digit is one byte, and neither +CR nor +LF is checked, so the byte count equals the
    // number of characters.
    EXPECT_EQ(board->takeWritten().size(), 40000u);
    w.Button_FIFOCloseClick(nullptr);
}

// Finds the frame by its colour in a picture of the group box, because the style draws it and no
// property gives its height.
TEST_F(WindowTest, FunctionButtonFrameRunsThroughItsCaptionAboveTheButtons) {
    TForm2 &w = open();
    w.show();
    const QImage image = w.GroupBox2->grab().toImage();
    // A column clear of the caption, between FIFO CLOSE and Memo Clear.
    const int x = 300;
    const QRgb background = image.pixel(x, 0);
    int frame = 0;
    // Goes down from the top row to the first pixel of another colour. If there is none, it stops
    // at the image height and the upper bound below fails.
    while (frame < image.height() && image.pixel(x, frame) == background)
        ++frame;
    const int captionHeight = w.GroupBox2->fontMetrics().height();
    // The frame has to cross the middle half of the caption: with a text height of 16 that is rows
    // 4 to 12. A range is used because the exact row depends on the font and the style.
    EXPECT_GE(frame, captionHeight / 4);
    EXPECT_LE(frame, captionHeight * 3 / 4);
    EXPECT_LT(frame, w.Button_FIFOOpen->y());
}

TEST_F(WindowTest, StartsEmptyWithNoModeChosen) {
    TForm2 &w = open();
    EXPECT_TRUE(w.Memo->toPlainText().isEmpty());
    EXPECT_TRUE(w.Memo_rcv->isEmpty());
    EXPECT_EQ(guardStates(), kAtStart);
    EXPECT_FALSE(w.RadioButton1->isChecked());
    EXPECT_FALSE(w.RadioButton2->isChecked());
    EXPECT_FALSE(w.CheckBox_hex->isChecked());
    EXPECT_FALSE(w.CheckBox_addcr->isChecked());
    EXPECT_FALSE(w.CheckBox_addlf->isChecked());
    EXPECT_TRUE(w.LabeledEdit_stext->text().isEmpty());
    EXPECT_EQ(w.ftHandleValue(), nullptr);
    EXPECT_EQ(w.recvThreadValue(), nullptr);
    // The newline code is 0 although the box shows "0x0a", because the box is not read until FIFO
    // OPEN.
    EXPECT_EQ(w.newlineCodeValue(), 0);
}

// Real mouse clicks run through the signals of the buttons. Changing from one mode to the other
// clears the first and leaves the enabled states alone.
TEST_F(WindowTest, ChoosingAModeEnablesOpenOnly) {
    TForm2 &w = open();
    w.show();
    QTest::mouseClick(w.RadioButton1, Qt::LeftButton);
    EXPECT_EQ(guardStates(), kReady);
    QTest::mouseClick(w.RadioButton2, Qt::LeftButton);
    EXPECT_FALSE(w.RadioButton1->isChecked());
    EXPECT_TRUE(w.RadioButton2->isChecked());
    EXPECT_EQ(guardStates(), kReady);
}

// Both views follow the same rule. If the text is empty or ends in a newline, the line is added
// with a newline after it: "a\n" and "b" give "a\nb\n". If the last line is unfinished, the
// newline goes before the new line and none after it: "a\nxy" and "b" give "a\nxy\nb". A newline
// the added line brings at its end is not doubled.
TEST_F(WindowTest, LinesGoAtTheEndOnALineOfTheirOwn) {
    TForm2 &w = open();
    struct Case {
        QString before;
        QString line;
        QString after;
    } cases[] = {
        {"", "a", "a\n"},
        {"a\n", "b", "a\nb\n"},
        {"a\nxy", "b", "a\nxy\nb"},
        {"xy", "", "xy\n"},
        {"a\n", "", "a\n\n"},
        {"", "FT_CreateDeviceInfoList OK\n", "FT_CreateDeviceInfoList OK\n"},
        {"a\nxy", "b\n", "a\nxy\nb"},
    };
    for (const auto &c : cases) {
        w.Memo->setPlainText(c.before);
        // The cursor is put at the start to show that the line goes to the end regardless, and
        // that the cursor is moved there too.
        w.Memo->moveCursor(QTextCursor::Start);
        w.InfoOut(c.line);
        EXPECT_EQ(w.Memo->toPlainText(), c.after) << c.before.toStdString();
        EXPECT_EQ(w.Memo->textCursor().position(), c.after.size());

        // The same row again for the receive view, which has its own methods for text and cursor.
        w.Memo_rcv->clear();
        w.Memo_rcv->appendText(c.before);
        w.Memo_rcv->setCursorPosition(0);
        w.RecvOut(c.line);
        EXPECT_EQ(w.Memo_rcv->text(), c.after) << c.before.toStdString();
        EXPECT_EQ(w.Memo_rcv->cursorPosition(), c.after.size());
    }
}

// A mode is chosen first, so the enabled states differ from those at the start and a reset to them
// would be noticed.
TEST_F(WindowTest, MemoClearEmptiesBothViewsAndNothingElse) {
    TForm2 &w = open();
    w.RadioButton1->setChecked(true);
    w.InfoOut(QStringLiteral("info"));
    w.RecvOut(QStringLiteral("recv"));
    const auto before = guardStates();
    w.Button_MemoClearClick(nullptr);
    EXPECT_TRUE(w.Memo->toPlainText().isEmpty());
    EXPECT_TRUE(w.Memo_rcv->isEmpty());
    EXPECT_EQ(guardStates(), before);
}

// Both steps are tried and logged even without a handle. The failures do not keep the window from
// ending, and the buttons are left as they were.
TEST_F(WindowTest, ExitWithNothingOpenLogsTwoFailedStepsAndEnds) {
    TForm2 &w = open();
    w.Button_EXITClick(nullptr);
    EXPECT_EQ(w.Memo->toPlainText(), QStringLiteral("Mode Reset : NG\nFifoClose() : NG\n"));
    EXPECT_TRUE(w.exitDone());
    EXPECT_EQ(guardStates(), kAtStart);
}

// close() returns true when the window accepts the close event. The log holds the two lines once,
// so the exit steps ran a single time.
TEST_F(WindowTest, CloseButtonRunsTheExitSteps) {
    TForm2 &w = open();
    w.show();
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(w.exitDone());
    EXPECT_EQ(w.Memo->toPlainText(), QStringLiteral("Mode Reset : NG\nFifoClose() : NG\n"));
}

// Uses a real click, so the error leaves the handler the way it would for an operator. The message
// must quote the rejected text. No board is registered, so the window ends in the ready state and
// FIFO OPEN can be used again.
TEST_F(WindowTest, ErrorsFromHandlersAreShownAndTheWindowGoesOn) {
    TForm2 &w = open();
    w.show();
    w.ComboBox_kaich->setEditText(QStringLiteral("CR"));
    w.RadioButton1->setChecked(true);
    QTest::mouseClick(w.Button_FIFOOpen, Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], QStringLiteral("'CR' is not a valid integer value"));
    EXPECT_EQ(guardStates(), kReady);
}
