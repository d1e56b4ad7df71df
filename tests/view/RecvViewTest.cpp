// The received-data view as a text box: appending at the end, the line rule, typing and input
// methods, wrapping, selection and the clipboard, following the end, and painting the last
// state.
#include "RecvView.h"
#include "QtPrinters.h"
#include "RecvViewAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {
// Upper limit for a wait, in milliseconds. A wait ends as soon as its condition holds, so only a
// failing check takes this long.
constexpr int kWaitMs = 10000;
} // namespace

// GoogleTest builds a new fixture for each test, so no text, caret or selection carries over from
// one test to the next.
class RecvViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As the program does at start: before the view is first shown, which asks for its
        // interface.
        installRecvViewAccessible();
        view.resize(456, 128);
        view.show();
        // A fatal failure here makes GoogleTest skip the test body, so no test waits for paints of
        // a window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    QScrollBar *bar() { return view.verticalScrollBar(); }
    // The scroll bar counts in rows and its maximum is the first row shown when scrolled to the
    // end, so adding one page gives the number of laid-out rows.
    qint64 rowCount() { return bar()->maximum() + bar()->pageStep(); }
    // Waits for the frame that follows the last change.
    bool settled(const std::function<bool()> &condition) {
        // qWaitFor processes events between its checks, which lets paints and background layout go
        // on while the test waits.
        return QTest::qWaitFor(condition, kWaitMs);
    }

    RecvView view;
};

TEST_F(RecvViewTest, AppendsAtTheEndWhateverTheCaretOrSelection) {
    view.appendText(u"abc");
    view.appendText(u"def\nghi");
    EXPECT_EQ(view.text(), QStringLiteral("abcdef\nghi"));
    // Six characters, the line break and three more: the break counts as one position.
    EXPECT_EQ(view.cursorPosition(), 10);

    view.setCursorPosition(1);
    view.appendText(u"\n");
    EXPECT_EQ(view.cursorPosition(), 11);
    EXPECT_TRUE(view.endsWithLineBreak());

    view.select(0, 4);
    // Makes sure there is a selection to lose, or the check after the append would prove nothing.
    ASSERT_TRUE(view.hasSelection());
    view.appendText(u"jk");
    EXPECT_EQ(view.text(), QStringLiteral("abcdef\nghi\njk"));
    EXPECT_FALSE(view.hasSelection());
    EXPECT_EQ(view.cursorPosition(), view.characterCount());
    EXPECT_EQ(view.characterCount(), 13);
    EXPECT_FALSE(view.endsWithLineBreak());
}

TEST_F(RecvViewTest, AddLineStartsANewLineOnlyWhenNeeded) {
    struct Case {
        QString before, line, after;
    } cases[] = {
        {"", "a", "a\n"},   {"a\n", "b", "a\nb\n"}, {"a\nxy", "b", "a\nxy\nb"},
        {"xy", "", "xy\n"}, {"a\n", "", "a\n\n"},   {"", "x\n", "x\n\n"},
    };
    // Text that is empty or ends in a break takes the line and then a break: "a\n" and "b" give
    // "a\nb\n". Other text takes a break first and none after: "a\nxy" and "b" give "a\nxy\nb".
    for (const Case &c : cases) {
        view.clear();
        view.appendText(c.before);
        // Moves the caret off the end, so the case fails if the line goes in at the caret.
        view.setCursorPosition(0);
        view.addLine(c.line);
        EXPECT_EQ(view.text(), c.after) << c.before.toStdString();
        EXPECT_EQ(view.cursorPosition(), c.after.size());
    }
}

TEST_F(RecvViewTest, ClearEmptiesEverything) {
    view.appendText(u"abc\n");
    view.select(1, 2);
    view.clear();
    EXPECT_TRUE(view.isEmpty());
    EXPECT_FALSE(view.endsWithLineBreak());
    EXPECT_EQ(view.characterCount(), 0);
    EXPECT_EQ(view.cursorPosition(), 0);
    EXPECT_FALSE(view.hasSelection());
    EXPECT_EQ(view.text(), QString());
    // Appending again shows that nothing of the old text or its final break is left to join the
    // new text.
    view.appendText(u"x");
    EXPECT_EQ(view.text(), QStringLiteral("x"));
}

TEST_F(RecvViewTest, TypingEditsAtTheCaret) {
    view.appendText(u"0123456789");
    view.setCursorPosition(3);
    QTest::keyClicks(&view, QStringLiteral("ab"));
    EXPECT_EQ(view.text(), QStringLiteral("012ab3456789"));
    // The caret stands at 5, after "ab": Backspace takes the "b" before it, then Delete takes the
    // "3" after it.
    QTest::keyClick(&view, Qt::Key_Backspace);
    QTest::keyClick(&view, Qt::Key_Delete);
    EXPECT_EQ(view.text(), QStringLiteral("012a456789"));
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(view.text(), QStringLiteral("012a\n456789"));
    EXPECT_EQ(view.cursorPosition(), 5);

    // Typing replaces a selection; shift+arrows make one.
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    // The two shifted steps from 5 selected "45", which the typed letter replaces, leaving the
    // caret at 6.
    QTest::keyClicks(&view, QStringLiteral("Z"));
    EXPECT_EQ(view.text(), QStringLiteral("012a\nZ6789"));
    // Shift+Home selects back to the start of the caret's row, here just the "Z", so the break
    // before it survives the Backspace.
    QTest::keyClick(&view, Qt::Key_Home, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Backspace);
    EXPECT_EQ(view.text(), QStringLiteral("012a\n6789"));
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(view.cursorPosition(), view.characterCount());
}

TEST_F(RecvViewTest, UpAndDownKeepTheirColumnAcrossAShortRow) {
    // Rows "abcdefgh", "ab", "abcdefgh": the caret passes the short row at its end and comes
    // back to its column; any other move forgets the column.
    view.appendText(u"abcdefgh\nab\nabcdefgh");
    view.setCursorPosition(6);
    // The rows start at 0, 9 and 12. From 6, Down stops at 11, the end of "ab", and the next Down
    // reaches 12 + 6 = 18. Left after the shifted Down drops the selection and goes to its start,
    // 6. The later Left to 10 sets a new column, so Up lands on 1 and not on 6.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        qint64 caret;
        bool selected;
    } steps[] = {
        {Qt::Key_Down, {}, 11, false},
        {Qt::Key_Down, {}, 18, false},
        {Qt::Key_Up, {}, 11, false},
        {Qt::Key_Up, {}, 6, false},
        {Qt::Key_Down, Qt::ShiftModifier, 11, true},
        {Qt::Key_Left, {}, 6, false},
        {Qt::Key_Down, {}, 11, false},
        {Qt::Key_Left, {}, 10, false},
        {Qt::Key_Up, {}, 1, false},
    };
    for (const auto &step : steps) {
        QTest::keyClick(&view, step.key, step.modifiers);
        EXPECT_EQ(view.cursorPosition(), step.caret);
        EXPECT_EQ(view.hasSelection(), step.selected);
    }
}

TEST_F(RecvViewTest, TypedTextOutsideLatin1RoundTrips) {
    view.appendText(u"AB");
    view.setCursorPosition(1);
    // An input method composes, then commits.
    QInputMethodEvent compose(QStringLiteral("にほん"), {});
    QApplication::sendEvent(&view, &compose);
    // Text still being composed is not part of the view's text; only the commit string is
    // inserted.
    EXPECT_EQ(view.text(), QStringLiteral("AB"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("日本😀"));
    QApplication::sendEvent(&view, &commit);
    QTest::sendKeyEvent(QTest::Click, &view, Qt::Key_Eacute, QStringLiteral("é"), {});
    view.appendText(u"CD");
    // The committed text and the typed "é" go in at the caret, before "B", while "CD" goes to the
    // end.
    EXPECT_EQ(view.text(), QStringLiteral("A日本😀éBCD"));
    EXPECT_EQ(static_cast<QWidget &>(view).inputMethodQuery(Qt::ImSurroundingText).toString(),
              view.text());

    // A character outside the BMP goes in one step.
    view.setCursorPosition(5);
    // The emoji takes positions 3 and 4 as a surrogate pair. Backspace from 5 must remove both
    // halves and leave the caret at 3, so the Left after it reaches 2.
    QTest::keyClick(&view, Qt::Key_Backspace);
    EXPECT_EQ(view.text(), QStringLiteral("A日本éBCD"));
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(view.cursorPosition(), 2);
}

TEST_F(RecvViewTest, WrapsALongLineAtTheViewWidthAndAgainWhenItChanges) {
    QFont font = view.font();
    // Without kerning, a run of equal digits is as wide as the sum of their advances, which the
    // row count below relies on. Only this copy of the font changes, not the view's.
    font.setKerning(false);
    const int digit = int(std::lround(QFontMetricsF(font).horizontalAdvance(u'0') * 64));
    // Reads the viewport width at each call, so the same lambda serves before and after the
    // resize. Widths are in 1/64 pixel, with 8 pixels of the viewport left out. The last division
    // rounds up: at 60 digits a row, 5000 digits need (5000 + 59) / 60 = 84 rows.
    auto rowsFor = [&](int chars) {
        const int perRow = (view.viewport()->width() - 8) * 64 / digit;
        return (chars + perRow - 1) / perRow;
    };
    view.appendText(QString(5000, u'0'));
    EXPECT_TRUE(settled([&] { return rowCount() == rowsFor(5000); })) << rowCount();
    view.resize(300, 128);
    EXPECT_TRUE(settled([&] { return rowCount() == rowsFor(5000); })) << rowCount();
    // Line breaks end rows, and the text after the last one is a row of its own.
    view.appendText(u"\n1\n\n2");
    // The first break only ends the last row of zeros; "1", the empty line and "2" add the three
    // rows.
    EXPECT_TRUE(settled([&] { return rowCount() == rowsFor(5000) + 3; })) << rowCount();
}

TEST_F(RecvViewTest, KeepsShowingTheEndWhileALongTextIsRewrapped) {
    // More than one step of laying out anew, so the rest goes on in the background.
    const QString line = QString(99, u'7') + u'\n';
    for (int i = 0; i < 60000; ++i)
        view.appendText(line);
    // Each of the 60000 lines takes at least one row at any width, so this bound needs no font
    // measurements.
    ASSERT_TRUE(settled([&] { return rowCount() >= 60000; }));
    const qint64 wide = rowCount();
    view.resize(200, 128);
    // The count passes the old one before the rewrapping need be complete, so the next check can
    // catch a view that leaves the end in the meantime.
    EXPECT_TRUE(settled([&] { return rowCount() > wide; }));
    EXPECT_EQ(bar()->value(), bar()->maximum());
    view.appendText(u"end");
    EXPECT_TRUE(settled([&] { return bar()->value() == bar()->maximum(); }));
}

TEST_F(RecvViewTest, FollowsTheEndWhenTextArrives) {
    for (int i = 0; i < 100; ++i)
        view.addLine(QString::number(i));
    // One row for each number, plus the empty row after the last break.
    ASSERT_TRUE(settled([&] { return rowCount() == 101; }));
    EXPECT_EQ(bar()->value(), bar()->maximum());

    // The operator scrolls up; the next data brings the end back.
    bar()->setValue(0);
    view.appendText(u"more");
    EXPECT_TRUE(settled([&] { return bar()->value() == bar()->maximum(); }));

    // The last row just below the view: text added to it brings it into view.
    bar()->setValue(bar()->maximum() - 1);
    int paints = 0;
    // Context object for the connection: it is destroyed at the end of the test body, which
    // disconnects the lambda before its reference to the local counter dangles. The view itself
    // lives on until the fixture is destroyed.
    QObject scope;
    QObject::connect(&view, &RecvView::painted, &scope, [&] { ++paints; });
    view.appendText(u"x");
    ASSERT_TRUE(settled([&] { return paints > 0; }));
    // The "x" joins the last row, so the row count stays the same and the view has to scroll
    // without a change in the bar's range.
    EXPECT_EQ(rowCount(), 101);
    EXPECT_EQ(bar()->value(), bar()->maximum());

    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_TRUE(settled([&] { return bar()->value() == 0; }));
}

TEST_F(RecvViewTest, EveryRefreshIsSignalledAndTheLastStateIsPainted) {
    // No blinking caret, whose paints would hide a lost one.
    view.clearFocus();
    int refreshes = 0;
    int late = 0;
    // Stays at -1 until the first paint, so a failure tells no paint at all from a paint of an old
    // state.
    qint64 paintedCount = -1;
    QObject::connect(&view, &RecvView::refreshed, [&] { ++refreshes; });
    QObject::connect(&view, &RecvView::painted, [&] {
        paintedCount = view.characterCount();
        // Text that comes right after a paint waits for the end of the frame, but comes.
        if (paintedCount >= 5000 && late < 5) {
            ++late;
            view.appendText(u"y");
            view.refresh();
        }
    });
    for (int i = 0; i < 50; ++i) {
        view.appendText(QString(100, u'x'));
        view.refresh();
    }
    // 50 pieces of 100 characters and five late ones make 5005. Paints may be fewer than
    // refreshes, but the last must show all the text; the signal count is exact, 50 + 5.
    EXPECT_TRUE(settled([&] { return paintedCount == 5005; })) << paintedCount;
    EXPECT_EQ(refreshes, 55);
}

TEST_F(RecvViewTest, SelectAllAndCopyPutTheTextOnTheClipboard) {
    view.appendText(u"line one\nline two");
    // The end is exclusive: positions 5 to 11 are "one", the break and "lin".
    view.select(5, 12);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("one\nlin"));
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), view.text());

    QApplication::clipboard()->setText(QStringLiteral("p\r\nq"));
    // Drops the selection of the whole text, which the paste would otherwise replace. The pasted
    // "\r\n" arrives as a single line break.
    view.setCursorPosition(4);
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(view.text(), QStringLiteral("linep\nq one\nline two"));
}

TEST_F(RecvViewTest, MouseClicksPlaceTheCaretAndExtendSelections) {
    view.appendText(u"alpha beta\ngamma");
    const QPoint firstRow(4, 4 + QFontMetrics(view.font()).height() / 2);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, firstRow);
    EXPECT_EQ(view.cursorPosition(), 0);
    // One line spacing below the first click is the second row, and an x far past "gamma" puts the
    // caret at the row's end.
    const QPoint secondRowEnd(400, firstRow.y() + QFontMetrics(view.font()).lineSpacing());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, secondRowEnd);
    EXPECT_EQ(view.cursorPosition(), view.characterCount());
    EXPECT_TRUE(view.hasSelection());

    // The point is still inside the first letter, so the double click takes the word without the
    // space after it.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, firstRow + QPoint(2, 0));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("alpha"));
}

TEST_F(RecvViewTest, AssistiveTechnologySeesAnEditableTextWithItsName) {
    view.setAccessibleName(QStringLiteral("Recv data"));
    view.appendText(u"hello");
    view.select(1, 3);
    // The lookup goes through the interface installed in SetUp, as a screen reader's would.
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Recv data"));
    QAccessibleTextInterface *text = a->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 5);
    EXPECT_EQ(text->text(1, 4), QStringLiteral("ell"));
    // The caret stands at the second argument of select, and the selection is reported as the same
    // 1 and 3, with the end exclusive.
    EXPECT_EQ(text->cursorPosition(), 3);
    int from = 0, to = 0;
    text->selection(0, &from, &to);
    EXPECT_EQ(std::pair(from, to), std::pair(1, 3));
}
