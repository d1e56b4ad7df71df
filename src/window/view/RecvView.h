// The received-data view: an editable multi-line text box that grows only at its end while
// data arrives, fast enough for the chip's full rate. It holds its text in chunks of one byte
// per character, wraps it into rows as it arrives, paints only the rows on screen and at most
// once per screen frame.
#pragma once

#include "RowPainter.h"
#include "Selection.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <memory>

namespace kdr740 {
class ViewSaver;
}
namespace kdr740::view {
class FrameThrottle;
class GlyphWidths;
class TextSnapshot;
class TextStore;
class WrapLayout;
} // namespace kdr740::view

class RecvView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit RecvView(QWidget *parent = nullptr);
    ~RecvView() override;

    // Inserts at the very end, whatever the caret or selection, and leaves the caret after
    // it; '\n' is a line break.
    void appendText(QStringView text);
    void appendText(QLatin1StringView text);
    // One line at the end: on a line of its own, starting a new one only when needed.
    void addLine(const QString &line);
    void clear();
    // Paints what is pending: now, or at the end of the current screen frame.
    void refresh();

    QString text() const;
    bool isEmpty() const;
    bool endsWithLineBreak() const;
    qint64 characterCount() const;
    // The whole text as it is now, without copying it; it stays as it is while the view
    // changes on.
    kdr740::view::TextSnapshot snapshot() const;

    // The characters [from, to).
    QString text(qint64 from, qint64 to) const;

    qint64 cursorPosition() const;
    void setCursorPosition(qint64 position);
    void select(qint64 start, qint64 end);
    bool hasSelection() const;
    const kdr740::view::Selection &selection() const { return selection_; }

    // Where the character at `position` stands, in viewport coordinates; null when it is
    // not on screen. Lays out what is pending first.
    QRect characterRect(qint64 position);
    // The text position nearest to a point of the viewport.
    qint64 positionAt(const QPoint &viewportPoint);

signals:
    // After each refresh; lets tests see what every pass showed.
    void refreshed();
    // After each paint of the text; lets benchmarks time what reached the screen.
    void painted();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void appended();

    void applyFont();
    // One frame of the throttle: settle and paint.
    void frame();
    // Lays out what is new and puts the top row where it belongs.
    void settle();
    int visibleRows() const;
    qint64 maxTopRow() const;
    void rememberTop();
    void continueRewrap();
    void syncScrollBar();

    // Operator edits.
    void replaceSelection(QStringView with);
    void deleteBackward();
    void deleteForward();
    void copy();
    void cut();
    void paste();
    void selectAll();

    // Caret moves; `extend` keeps the anchor (a selection), else it follows the caret.
    void moveCaret(qint64 position, bool extend, bool keepGoalX = false);
    void moveCaretByRows(qint64 rows, bool extend);
    bool handleNavigation(QKeyEvent *event);
    void caretChanged();
    void restartBlink();
    QRect caretRect();

    std::unique_ptr<kdr740::view::TextStore> text_;
    std::unique_ptr<kdr740::view::GlyphWidths> widths_;
    std::unique_ptr<kdr740::view::WrapLayout> layout_;
    kdr740::view::FrameThrottle *throttle_ = nullptr;
    // "Save As..." in the context menu.
    kdr740::ViewSaver *saver_ = nullptr;

    QFont paintFont_;
    kdr740::view::RowGeometry geometry_;

    kdr740::view::Selection selection_;
    qint64 topRow_ = 0;
    // Scroll so the caret shows at the next settle.
    bool revealCaret_ = false;
    // A text position to keep at the top while the rows are laid out anew.
    qint64 keepAtTop_ = -1;
    // Or keep the end in view.
    bool keepEnd_ = false;
    bool syncingScrollBar_ = false;
    // Text changed since the last frame.
    bool unpainted_ = false;
    bool painting_ = false;

    // Steps of laying the rows out anew for a new width.
    QTimer rewrap_;
    QTimer blink_;
    bool caretShown_ = true;
    bool dragging_ = false;
    QString preedit_;
    int preeditCaret_ = 0;
};
