// The view's rows painted into an image: where the selection's highlight lands (inside a row,
// across a line break, over several rows), and a control character drawn as an empty space.
#include "RowPainter.h"
#include "GlyphWidths.h"
#include "TextStore.h"
#include "WrapLayout.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

using namespace kdr740::view;

namespace {

const QColor kHighlight(255, 0, 0);
const QColor kBase(255, 255, 255);

// Rows "ab\x01cd" and "ef", painted in black on white with a red highlight.
class RowPainterTest : public ::testing::Test {
protected:
    void SetUp() override {
        text.append(u"ab\x01"
                    u"cd\nef");
        layout.setWidths(&widths);
        layout.setWidth(10000);
        layout.update(text);
        ASSERT_EQ(layout.rows().count(), 2);
        const QFontMetrics metrics(font);
        geometry.lineHeight = metrics.lineSpacing();
        geometry.ascent = metrics.ascent();
        colors.setColor(QPalette::Base, kBase);
        colors.setColor(QPalette::Text, Qt::black);
        colors.setColor(QPalette::Highlight, kHighlight);
        colors.setColor(QPalette::HighlightedText, Qt::white);
    }

    QImage paint(const Selection &selection) {
        QImage image(400, RowGeometry::kMargin + 3 * geometry.lineHeight, QImage::Format_RGB32);
        image.fill(kBase);
        QPainter painter(&image);
        painter.setFont(font);
        RowPainter(painter, text, layout, widths, colors, geometry)
            .paintRows(image.rect(), 0, 2, selection);
        return image;
    }

    // Left edge of character `index` of the first row, in pixels of the image.
    int xOf(qint64 index) { return RowGeometry::kMargin + int(GlyphWidths::pixels(sumTo(index))); }
    int sumTo(qint64 index) {
        int units = 0;
        layout.forEachGlyph(text, 0, index, [&](qint64, int, char32_t, int w) { units += w; });
        return units;
    }
    // Pixels of `color` in columns [x0, x1) of `row`, inside the row's band.
    int count(const QImage &image, int row, int x0, int x1, const QColor &color) {
        int n = 0;
        const int top = RowGeometry::kMargin + row * geometry.lineHeight;
        for (int y = top + 1; y < top + geometry.lineHeight - 1; ++y)
            for (int x = x0; x < x1; ++x)
                n += image.pixelColor(x, y) == color;
        return n;
    }

    QFont font = QApplication::font();
    GlyphWidths widths{font};
    TextStore text;
    WrapLayout layout;
    RowGeometry geometry;
    QPalette colors;
};

} // namespace

TEST_F(RowPainterTest, TheHighlightCoversTheSelectedCharactersAndNothingElse) {
    const int space = int(GlyphWidths::pixels(widths.latin1(' ')));
    const struct {
        qint64 anchor, caret;
        // Whether the middle of each character cell of the first row is highlighted, then
        // the cell a space wide after its last character, then the second row's first cell.
        bool row0[5];
        bool afterRow0;
        bool row1;
    } cases[] = {
        {0, 0, {false, false, false, false, false}, false, false},
        {1, 4, {false, true, true, true, false}, false, false},
        {4, 1, {false, true, true, true, false}, false, false},
        // A selected line break shows as a space's width of highlight after the row.
        {4, 6, {false, false, false, false, true}, true, false},
        {3, 7, {false, false, false, true, true}, true, true},
        {6, 8, {false, false, false, false, false}, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "anchor " << c.anchor << ", caret " << c.caret);
        Selection selection;
        selection.select(c.anchor, c.caret);
        const QImage image = paint(selection);
        for (qint64 i = 0; i < 5; ++i) {
            const int middle = (xOf(i) + xOf(i + 1)) / 2;
            EXPECT_EQ(count(image, 0, middle, middle + 1, kHighlight) > 0, c.row0[i]) << i;
        }
        const int afterRow = xOf(5) + space / 2;
        EXPECT_EQ(count(image, 0, afterRow, afterRow + 1, kHighlight) > 0, c.afterRow0);
        const int e = RowGeometry::kMargin + int(GlyphWidths::pixels(widths.latin1('e'))) / 2;
        EXPECT_EQ(count(image, 1, e, e + 1, kHighlight) > 0, c.row1);
        EXPECT_EQ(count(image, 2, 0, image.width(), kHighlight), 0);
    }
}

TEST_F(RowPainterTest, AControlCharacterIsAnEmptySpace) {
    const QImage image = paint({});
    const int rows = geometry.lineHeight - 2;
    // Inside the cell of \x01 only the background; the letters beside it leave ink.
    const int inside = xOf(3) - xOf(2) - 2;
    ASSERT_GT(inside, 0);
    EXPECT_EQ(count(image, 0, xOf(2) + 1, xOf(3) - 1, kBase), inside * rows);
    EXPECT_LT(count(image, 0, xOf(1), xOf(2), kBase), (xOf(2) - xOf(1)) * rows);
    EXPECT_LT(count(image, 0, xOf(3), xOf(4), kBase), (xOf(4) - xOf(3)) * rows);
}
