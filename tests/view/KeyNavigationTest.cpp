// The view's navigation keys: every one is recognised as itself on this platform, and takes
// the caret where a text box does, with and without a selection.
#include "KeyNavigation.h"
#include "GlyphWidths.h"
#include "TextStore.h"
#include "WrapLayout.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace kdr740::view;

namespace {

constexpr int kPageRows = 5;

// Two rows, one per line: "alpha beta" (0..9), its line break (10), "gamma delta" (11..21).
class KeyNavigationTest : public ::testing::Test {
protected:
    void SetUp() override {
        text.append(u"alpha beta\ngamma delta");
        layout.setWidths(&widths);
        layout.setWidth(10000);
        layout.update(text);
        ASSERT_EQ(layout.rows().count(), 2);
    }

    // The key as the keyboard delivers the first of its bindings here.
    static QKeyEvent press(QKeySequence::StandardKey key) {
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
        const QKeyCombination first = bindings.isEmpty() ? QKeyCombination() : bindings[0][0];
        return QKeyEvent(QEvent::KeyPress, first.key(), first.keyboardModifiers());
    }

    GlyphWidths widths{QApplication::font()};
    TextStore text;
    WrapLayout layout;
};

struct Case {
    QKeySequence::StandardKey key;
    qint64 anchor;
    qint64 caret;
    CaretStep expected;
};

constexpr CaretStep to(qint64 position, bool extend) {
    return {CaretStep::ToPosition, position, extend};
}
constexpr CaretStep byRows(qint64 rows, bool extend) {
    return {CaretStep::ByRows, rows, extend};
}

// The caret on the "b" of "beta" (6) or in "gamma" (13); "selected" runs 3..8 either way.
const Case kCases[] = {
    {QKeySequence::MoveToNextChar, 6, 6, to(7, false)},
    {QKeySequence::MoveToPreviousChar, 6, 6, to(5, false)},
    {QKeySequence::MoveToNextWord, 6, 6, to(11, false)},
    {QKeySequence::MoveToPreviousWord, 6, 6, to(0, false)},
    {QKeySequence::MoveToNextLine, 6, 6, byRows(1, false)},
    {QKeySequence::MoveToPreviousLine, 6, 6, byRows(-1, false)},
    {QKeySequence::MoveToNextPage, 6, 6, byRows(kPageRows, false)},
    {QKeySequence::MoveToPreviousPage, 6, 6, byRows(-kPageRows, false)},
    {QKeySequence::MoveToStartOfLine, 6, 6, to(0, false)},
    {QKeySequence::MoveToEndOfLine, 6, 6, to(10, false)},
    {QKeySequence::MoveToStartOfLine, 13, 13, to(11, false)},
    {QKeySequence::MoveToEndOfLine, 13, 13, to(22, false)},
    {QKeySequence::MoveToStartOfDocument, 13, 13, to(0, false)},
    {QKeySequence::MoveToEndOfDocument, 6, 6, to(22, false)},
    {QKeySequence::SelectNextChar, 6, 6, to(7, true)},
    {QKeySequence::SelectPreviousChar, 6, 6, to(5, true)},
    {QKeySequence::SelectNextWord, 6, 6, to(11, true)},
    {QKeySequence::SelectPreviousWord, 6, 6, to(0, true)},
    {QKeySequence::SelectNextLine, 6, 6, byRows(1, true)},
    {QKeySequence::SelectPreviousLine, 6, 6, byRows(-1, true)},
    {QKeySequence::SelectNextPage, 6, 6, byRows(kPageRows, true)},
    {QKeySequence::SelectPreviousPage, 6, 6, byRows(-kPageRows, true)},
    {QKeySequence::SelectStartOfLine, 13, 13, to(11, true)},
    {QKeySequence::SelectEndOfLine, 6, 6, to(10, true)},
    {QKeySequence::SelectStartOfDocument, 13, 13, to(0, true)},
    {QKeySequence::SelectEndOfDocument, 6, 6, to(22, true)},
    // An arrow without Shift ends a selection at the side it points to, whichever way the
    // selection was made; with Shift it moves the caret on from where it is.
    {QKeySequence::MoveToNextChar, 8, 3, to(8, false)},
    {QKeySequence::MoveToNextChar, 3, 8, to(8, false)},
    {QKeySequence::MoveToPreviousChar, 8, 3, to(3, false)},
    {QKeySequence::MoveToPreviousChar, 3, 8, to(3, false)},
    {QKeySequence::SelectNextChar, 8, 3, to(4, true)},
    {QKeySequence::SelectPreviousChar, 3, 8, to(7, true)},
    // Word and row moves start from the caret, not from the selection's ends.
    {QKeySequence::MoveToNextWord, 3, 8, to(11, false)},
    {QKeySequence::MoveToPreviousWord, 8, 3, to(0, false)},
    {QKeySequence::MoveToStartOfLine, 3, 13, to(11, false)},
};

} // namespace

TEST_F(KeyNavigationTest, EveryKeyTakesTheCaretWhereATextBoxDoes) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << "key " << int(c.key) << ", anchor " << c.anchor << ", caret " << c.caret);
        const QKeyEvent key = press(c.key);
        const Navigation *navigation = navigationFor(key);
        ASSERT_NE(navigation, nullptr);
        EXPECT_EQ(navigation->key, c.key);
        Selection selection;
        selection.select(c.anchor, c.caret);
        const CaretStep step = caretStep(*navigation, selection, text, layout, kPageRows);
        EXPECT_EQ(step.kind, c.expected.kind);
        EXPECT_EQ(step.value, c.expected.value);
        EXPECT_EQ(step.extend, c.expected.extend);
    }
}

TEST_F(KeyNavigationTest, TypingAndEditingKeysAreNoNavigation) {
    const QKeyEvent typed(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_EQ(navigationFor(typed), nullptr);
    for (QKeySequence::StandardKey edit :
         {QKeySequence::Copy, QKeySequence::Paste, QKeySequence::SelectAll, QKeySequence::Delete,
          QKeySequence::Backspace, QKeySequence::InsertParagraphSeparator}) {
        SCOPED_TRACE(int(edit));
        EXPECT_EQ(navigationFor(press(edit)), nullptr);
    }
}
