// The keys that move the caret over the received-data view, as a text box has them (arrows,
// with Ctrl by words, Home/End, Page Up/Down, Ctrl+Home/End; with Shift they select), and
// where each one takes it.
#pragma once

#include "Selection.h"

#include <QKeySequence>

class QKeyEvent;

namespace kdr740::view {

class TextStore;
class WrapLayout;

struct Navigation {
    enum Move {
        Char,
        PrevChar,
        Word,
        PrevWord,
        Row,
        PrevRow,
        Page,
        PrevPage,
        RowStart,
        RowEnd,
        Start,
        End
    };
    QKeySequence::StandardKey key;
    // Keeps the anchor: the key selects.
    bool extend;
    Move move;
};

// Where a navigation takes the caret: to a text position, or some rows up (negative) or down
// at the goal column.
struct CaretStep {
    enum Kind { ToPosition, ByRows };
    Kind kind;
    qint64 value;
    bool extend;
};

// The navigation `key` asks for, or null for any other key.
const Navigation *navigationFor(const QKeyEvent &key);

// The step `navigation` makes from `selection`; `layout` must hold the rows of `text`, and
// a page is `pageRows` rows.
CaretStep caretStep(const Navigation &navigation, const Selection &selection, const TextStore &text,
                    const WrapLayout &layout, int pageRows);

} // namespace kdr740::view
