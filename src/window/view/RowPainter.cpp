/*
 * Draws wrapped rows of text, split where a selection crosses them, and lays composed input-method
 * text over the view. paintRows picks the rows that meet the area and passes them to paintRow,
 * which walks a row's glyphs once, building the string to draw and noting where the selection
 * starts and ends in it, then paints. Positions stay in layout units during the walk and become
 * pixels when drawn.
 */
#include "RowPainter.h"

#include "GlyphWidths.h"
#include "TextStore.h"
#include "WrapLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace kdr740::view {

// Everything but the geometry is held by reference and must outlive this object.
RowPainter::RowPainter(QPainter &painter, const TextStore &text, WrapLayout &layout,
                       const GlyphWidths &widths, const QPalette &colors,
                       const RowGeometry &geometry)
    : painter_(painter), text_(text), layout_(layout), widths_(widths), colors_(colors),
      geometry_(geometry) {}

void RowPainter::paintRows(const QRect &area, qint64 topRow, int rows, const Selection &selection) {
    const qint64 count = layout_.rows().count();
    for (qint64 i = 0; i <= rows; ++i) {
        const qint64 row = topRow + i;
        const int y = RowGeometry::kMargin + int(i) * geometry_.lineHeight;
        if (row >= count || y > area.bottom())
            break;
        if (y + geometry_.lineHeight > area.top())
            paintRow(row, y, selection);
    }
}

void RowPainter::paintRow(qint64 row, int y, const Selection &selection) {
    const RowIndex &rows = layout_.rows();
    const qint64 start = rows.start(row);
    const qint64 end = start + rows.length(row);
    const qint64 selFrom = selection.start();
    const qint64 selTo = selection.end();

    QString shown;
    shown.reserve(rows.length(row));
    int x = 0;
    int selX0 = 0, selX1 = -1;
    qsizetype selI0 = -1, selI1 = -1;
    bool breakSelected = false;
    // A selection end inside a surrogate pair counts as after it.
    layout_.forEachGlyph(text_, start, end, [&](qint64 p, int units, char32_t c, int w) {
        // The first glyph that ends past selFrom opens the selection, so one begun in an earlier
        // row opens at offset 0.
        if (selI0 < 0 && p + units > selFrom) {
            selX0 = x;
            selI0 = shown.size();
        }
        if (selI1 < 0 && p >= selTo) {
            selX1 = x;
            selI1 = shown.size();
        }
        // The break adds neither text nor width. The two tests above run before this return, so a
        // selection edge at the break is still noted.
        if (c == u'\n') {
            breakSelected = p >= selFrom && p < selTo;
            return;
        }
        if (isControl(c)) {
            shown += u' ';
        } else if (units == 2) {
            shown += QChar::highSurrogate(c);
            shown += QChar::lowSurrogate(c);
        } else {
            shown += QChar(char16_t(c));
        }
        x += w;
    });
    if (selI0 < 0) {
        selX0 = x;
        selI0 = shown.size();
    }
    // No glyph reached selTo, so the selection closes at the row's end.
    if (selI1 < 0) {
        selX1 = x;
        selI1 = shown.size();
    }

    const qreal baseline = y + geometry_.ascent;
    auto draw = [&](qsizetype from, qsizetype to, int atX) {
        if (to > from)
            painter_.drawText(QPointF(RowGeometry::kMargin + GlyphWidths::pixels(atX), baseline),
                              QStringView(shown).mid(from, to - from).toString());
    };
    painter_.setPen(colors_.color(QPalette::Text));
    if (selFrom >= selTo || selFrom >= end || selTo <= start) {
        draw(0, shown.size(), 0);
        return;
    }
    // A selected line break shows as one space's width of highlight, which keeps a selected empty
    // line visible.
    const int selRight = selX1 + (breakSelected ? widths_.latin1(' ') : 0);
    // Filled before the selected text is drawn, or it would cover that text.
    painter_.fillRect(QRectF(RowGeometry::kMargin + GlyphWidths::pixels(selX0), y,
                             GlyphWidths::pixels(selRight - selX0), geometry_.lineHeight),
                      colors_.color(QPalette::Highlight));
    draw(0, selI0, 0);
    painter_.setPen(colors_.color(QPalette::HighlightedText));
    draw(selI0, selI1, selX0);
    painter_.setPen(colors_.color(QPalette::Text));
    draw(selI1, shown.size(), selX1);
}

void RowPainter::paintPreedit(const QRect &caretAt, const QString &preedit, int preeditCaret,
                              const QFont &font) {
    if (caretAt.isNull())
        return;
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(preedit);
    // The extra pixel is room for the caret when it stands after the last character.
    painter_.fillRect(QRectF(caretAt.x(), caretAt.y(), width + 1, geometry_.lineHeight),
                      colors_.color(QPalette::Base));
    QFont underlined = font;
    underlined.setUnderline(true);
    painter_.setFont(underlined);
    painter_.setPen(colors_.color(QPalette::Text));
    painter_.drawText(QPointF(caretAt.x(), caretAt.y() + geometry_.ascent), preedit);
    painter_.setFont(font);
    const qreal caretX = caretAt.x() + metrics.horizontalAdvance(preedit.left(preeditCaret));
    painter_.fillRect(QRectF(caretX, caretAt.y(), 1, geometry_.lineHeight),
                      colors_.color(QPalette::Text));
}

} // namespace kdr740::view
