// Paints the received-data view's rows: the characters of each (a control as a space), the
// selection's highlight across them, and the text an input method is composing at the caret.
#pragma once

#include "Selection.h"

#include <QRect>

class QFont;
class QPainter;
class QPalette;

namespace kdr740::view {

class GlyphWidths;
class TextStore;
class WrapLayout;

// Where rows stand in the viewport: one line apart, inside a text box's margin.
struct RowGeometry {
    static constexpr int kMargin = 4;
    int lineHeight = 0;
    int ascent = 0;
};

class RowPainter {
public:
    // `layout` must hold the rows of `text`; the painter's font is the one `widths` measure.
    RowPainter(QPainter &painter, const TextStore &text, WrapLayout &layout,
               const GlyphWidths &widths, const QPalette &colors, const RowGeometry &geometry);

    // The rows from `topRow` on, at most `rows` + 1 of them (the last one cut), that meet
    // `area`.
    void paintRows(const QRect &area, qint64 topRow, int rows, const Selection &selection);
    // The composed text over the view at `caretAt`, underlined, with its own caret.
    void paintPreedit(const QRect &caretAt, const QString &preedit, int preeditCaret,
                      const QFont &font);

private:
    void paintRow(qint64 row, int y, const Selection &selection);

    QPainter &painter_;
    const TextStore &text_;
    WrapLayout &layout_;
    const GlyphWidths &widths_;
    const QPalette &colors_;
    const RowGeometry geometry_;
};

} // namespace kdr740::view
