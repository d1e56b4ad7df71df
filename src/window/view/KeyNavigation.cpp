/*
 * Turns a key press into a caret step in two stages. navigationFor() looks the key up in a table
 * of the platform's standard key bindings, and caretStep() works out the target from the
 * selection, the text and the wrapped rows. Nothing is moved here: steps by rows are returned as a
 * count, since their target also depends on a goal column that the caller keeps.
 */
#include "KeyNavigation.h"

#include "CaretMoves.h"
#include "TextStore.h"
#include "WrapLayout.h"

#include <QKeyEvent>

namespace kdr740::view {

namespace {

// Each move stands here twice, plain and extending; a new kind of move also needs its case in
// caretStep().
constexpr Navigation kNavigation[] = {
    {QKeySequence::MoveToNextChar, false, Navigation::Char},
    {QKeySequence::MoveToPreviousChar, false, Navigation::PrevChar},
    {QKeySequence::MoveToNextWord, false, Navigation::Word},
    {QKeySequence::MoveToPreviousWord, false, Navigation::PrevWord},
    {QKeySequence::MoveToNextLine, false, Navigation::Row},
    {QKeySequence::MoveToPreviousLine, false, Navigation::PrevRow},
    {QKeySequence::MoveToNextPage, false, Navigation::Page},
    {QKeySequence::MoveToPreviousPage, false, Navigation::PrevPage},
    {QKeySequence::MoveToStartOfLine, false, Navigation::RowStart},
    {QKeySequence::MoveToEndOfLine, false, Navigation::RowEnd},
    {QKeySequence::MoveToStartOfDocument, false, Navigation::Start},
    {QKeySequence::MoveToEndOfDocument, false, Navigation::End},
    {QKeySequence::SelectNextChar, true, Navigation::Char},
    {QKeySequence::SelectPreviousChar, true, Navigation::PrevChar},
    {QKeySequence::SelectNextWord, true, Navigation::Word},
    {QKeySequence::SelectPreviousWord, true, Navigation::PrevWord},
    {QKeySequence::SelectNextLine, true, Navigation::Row},
    {QKeySequence::SelectPreviousLine, true, Navigation::PrevRow},
    {QKeySequence::SelectNextPage, true, Navigation::Page},
    {QKeySequence::SelectPreviousPage, true, Navigation::PrevPage},
    {QKeySequence::SelectStartOfLine, true, Navigation::RowStart},
    {QKeySequence::SelectEndOfLine, true, Navigation::RowEnd},
    {QKeySequence::SelectStartOfDocument, true, Navigation::Start},
    {QKeySequence::SelectEndOfDocument, true, Navigation::End},
};

} // namespace

// The result points into the static table, so it stays valid and must not be freed.
const Navigation *navigationFor(const QKeyEvent &key) {
    for (const Navigation &n : kNavigation)
        if (key.matches(n.key))
            return &n;
    return nullptr;
}

CaretStep caretStep(const Navigation &navigation, const Selection &selection, const TextStore &text,
                    const WrapLayout &layout, int pageRows) {
    const bool extend = navigation.extend;
    const qint64 caret = selection.caret();
    auto to = [&](qint64 position) { return CaretStep{CaretStep::ToPosition, position, extend}; };
    auto byRows = [&](qint64 rows) { return CaretStep{CaretStep::ByRows, rows, extend}; };
    // A selection collapses to the end the arrow points at.
    const bool collapse = !extend && !selection.isEmpty();
    switch (navigation.move) {
    // With 3 to 8 selected, Right goes to 8 and Left to 3, whichever end the caret is at; with
    // nothing selected and the caret at 3, Right goes to 4.
    case Navigation::Char:
        return to(collapse ? selection.end() : nextCharacter(text, caret));
    case Navigation::PrevChar:
        return to(collapse ? selection.start() : previousCharacter(text, caret));
    // Word moves start from the caret even when they drop a selection.
    case Navigation::Word:
        return to(nextWord(text, caret));
    case Navigation::PrevWord:
        return to(previousWord(text, caret));
    case Navigation::Row:
        return byRows(1);
    case Navigation::PrevRow:
        return byRows(-1);
    case Navigation::Page:
        return byRows(pageRows);
    case Navigation::PrevPage:
        return byRows(-pageRows);
    // Home and End work on the wrapped row that holds the caret, not on the whole line, so the
    // rows must be up to date.
    case Navigation::RowStart:
        return to(layout.rows().start(layout.rows().rowAt(caret)));
    case Navigation::RowEnd:
        return to(layout.rowEndForCaret(text, layout.rows().rowAt(caret)));
    case Navigation::Start:
        return to(0);
    case Navigation::End:
        return to(text.size());
    }
    return to(caret);
}

} // namespace kdr740::view
