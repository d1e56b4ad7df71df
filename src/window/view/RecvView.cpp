/*
 * Shows received text as wrapped rows in a scrolling view and lets the user select, edit, copy and
 * save it. text_ holds the characters, layout_ the rows, selection_ the caret and topRow_ the
 * first row shown. Appending changes only text and selection and asks the throttle for a frame;
 * settle() then brings rows, scroll position and scroll bar up to date, so painting, hit testing
 * and key handling call it first. Edits go through replaceSelection(), which reports the change to
 * the layout. A place that must survive new wrapping waits in keepEnd_ or keepAtTop_ for the next
 * settle().
 */
#include "RecvView.h"

#include "CaretMoves.h"
#include "FrameThrottle.h"
#include "GlyphWidths.h"
#include "KeyNavigation.h"
#include "SnapshotText.h"
#include "TextStore.h"
#include "WrapLayout.h"

#include "ViewSaver.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>

#include <algorithm>
#include <climits>

using namespace kdr740::view;

namespace {

constexpr int kMargin = RowGeometry::kMargin;
// Characters laid out anew per step after a change of width: a few milliseconds' work.
constexpr qint64 kRewrapStep = 4 << 20;
// Input method queries get at most this much text around the caret.
constexpr qint64 kImTextReach = 1024;

// Offsets of the accessibility interface are int; text beyond that is out of its reach.
int accessibleOffset(qint64 offset) {
    return int(std::min<qint64>(offset, INT_MAX));
}

} // namespace

RecvView::RecvView(QWidget *parent)
    : QAbstractScrollArea(parent), text_(std::make_unique<TextStore>()),
      layout_(std::make_unique<WrapLayout>()) {
    throttle_ = new FrameThrottle([this] { frame(); }, this);
    saver_ = new kdr740::ViewSaver(
        this, [this] { return savedText(snapshot()); }, QStringLiteral("received-data"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);

    connect(&rewrap_, &QTimer::timeout, this, &RecvView::continueRewrap);
    connect(&blink_, &QTimer::timeout, this, [this] {
        caretShown_ = !caretShown_;
        viewport()->update(caretRect());
    });

    // The font comes first: it gives the layout its character widths and geometry_ its line
    // height, which wrapping and scrolling need.
    applyFont();
    layout_->setWidth(std::max(1, viewport()->width() - 2 * kMargin));
    layout_->clear();
}

RecvView::~RecvView() = default;

// ---- Public API --------------------------------------------------------------------------

void RecvView::appendText(QStringView text) {
    text_->append(text);
    appended();
}

void RecvView::appendText(QLatin1StringView text) {
    text_->append(text);
    appended();
}

void RecvView::appended() {
    // As a text box whose caret goes to the end: the selection goes, the end shows. The rows
    // and the scroll position follow at the next frame, for all appends since at once.
    selection_.collapseTo(text_->size());
    revealCaret_ = true;
    unpainted_ = true;
    throttle_->request();
}

// The break goes before or after the line, depending on how the text ends: "x" added to "abc"
// gives "abc" and "x" with no break at the end, while "x" added to an empty text or after a break
// gets its own break.
void RecvView::addLine(const QString &line) {
    appendText(isEmpty() || endsWithLineBreak() ? line + u'\n' : u'\n' + line);
}

void RecvView::clear() {
    text_->clear();
    layout_->clear();
    selection_.collapseTo(0);
    topRow_ = 0;
    // Remembered places refer to the text just removed, so they are dropped rather than applied to
    // whatever arrives next.
    keepAtTop_ = -1;
    keepEnd_ = false;
    unpainted_ = true;
    throttle_->request();
}

void RecvView::refresh() {
    // Appending already asked for a frame; asking again when it has been painted would only
    // add a frame that shows nothing new and delays the next real one.
    if (unpainted_)
        throttle_->request();
    emit refreshed();
}

QString RecvView::text() const {
    return text_->text();
}

QString RecvView::text(qint64 from, qint64 to) const {
    return text_->text(from, to);
}

bool RecvView::isEmpty() const {
    return text_->isEmpty();
}

bool RecvView::endsWithLineBreak() const {
    return !text_->isEmpty() && text_->at(text_->size() - 1) == u'\n';
}

qint64 RecvView::characterCount() const {
    return text_->size();
}

TextSnapshot RecvView::snapshot() const {
    return text_->snapshot();
}

qint64 RecvView::cursorPosition() const {
    return selection_.caret();
}

void RecvView::setCursorPosition(qint64 position) {
    moveCaret(std::clamp<qint64>(position, 0, text_->size()), false);
}

// The caret ends up at `end`, which may lie before `start`; both are clamped to the text, so a
// range that is too long selects up to its end.
void RecvView::select(qint64 start, qint64 end) {
    selection_.setAnchor(std::clamp<qint64>(start, 0, text_->size()));
    moveCaret(std::clamp<qint64>(end, 0, text_->size()), true);
}

bool RecvView::hasSelection() const {
    return !selection_.isEmpty();
}

// ---- Rows and scrolling ------------------------------------------------------------------

void RecvView::applyFont() {
    // Must run while the layout still has its old rows, because topRow_ counts in those.
    rememberTop();
    paintFont_ = font();
    // Without kerning and shaping a row is as wide as the sum of its characters, which
    // keeps wrapping a per-character sum.
    paintFont_.setKerning(false);
    paintFont_.setStyleStrategy(
        QFont::StyleStrategy(paintFont_.styleStrategy() | QFont::PreferNoShaping));
    // The layout is given a bare pointer to this object, so a replaced table has to be handed over
    // before the layout measures anything again.
    widths_ = std::make_unique<GlyphWidths>(paintFont_);
    layout_->setWidths(widths_.get());
    const QFontMetrics metrics(paintFont_);
    // Never zero, since row counts and mouse positions are found by dividing by it.
    geometry_.lineHeight = std::max(1, metrics.lineSpacing());
    geometry_.ascent = metrics.ascent();
}

// Notes what the view shows before the rows change. Row numbers mean nothing after new wrapping,
// so the place is kept as a text position, or as "the end" when the last rows are showing. A place
// already noted and not yet applied by settle() wins, so repeated changes do not drift away from
// it.
void RecvView::rememberTop() {
    if (!layout_->isValid() || keepEnd_ || keepAtTop_ >= 0)
        return;
    if (topRow_ >= maxTopRow())
        keepEnd_ = true;
    else
        keepAtTop_ = layout_->rows().start(topRow_);
}

void RecvView::frame() {
    // Cleared before painting, so that text appended by a receiver of painted() sets it again and
    // refresh() still asks for a frame.
    unpainted_ = false;
    settle();
    // Painted now: an update() would wait for the window's own next frame, up to a screen
    // period more from the board to the screen. The throttle already keeps this to one per
    // period. Text appended from within a paint can only be painted after it.
    if (painting_)
        viewport()->update();
    else
        viewport()->repaint();
}

// Brings everything derived from the text up to date, in a fixed order: rows, the remembered
// place, the caret's row, limits, scroll bar. Each step reads what the one before it left. With
// nothing changed it leaves the view where it is, so callers need not check first.
void RecvView::settle() {
    layout_->update(*text_);
    const RowIndex &rows = layout_->rows();
    if (keepEnd_)
        topRow_ = maxTopRow();
    else if (keepAtTop_ >= 0)
        topRow_ = rows.rowAt(keepAtTop_);
    keepEnd_ = false;
    keepAtTop_ = -1;
    // Scrolls only as far as needed. With 20 visible rows and topRow_ at 100, a caret on row 125
    // moves the top to 106, one on row 90 moves it to 90, and one on row 110 moves nothing.
    if (revealCaret_) {
        const qint64 row = rows.rowAt(selection_.caret());
        if (row < topRow_)
            topRow_ = row;
        else if (row >= topRow_ + visibleRows())
            topRow_ = row - visibleRows() + 1;
        revealCaret_ = false;
    }
    // Deleting text or a taller window can leave topRow_ beyond the last full page.
    topRow_ = std::clamp<qint64>(topRow_, 0, maxTopRow());
    syncScrollBar();
}

// Counts whole rows only, and at least one, so that paging and revealing the caret still work in a
// window lower than a row.
int RecvView::visibleRows() const {
    return std::max(1, (viewport()->height() - 2 * kMargin) / geometry_.lineHeight);
}

// With 100 rows of which 20 fit, the last top row is 80; when all rows fit it is 0.
qint64 RecvView::maxTopRow() const {
    return std::max<qint64>(0, layout_->rows().count() - visibleRows());
}

void RecvView::syncScrollBar() {
    QScrollBar *bar = verticalScrollBar();
    // Changing the range or value makes the scroll area call scrollContentsBy(). The flag keeps
    // that call from writing the bar's value back into topRow_, which would lose a row number
    // beyond the range of int.
    syncingScrollBar_ = true;
    bar->setRange(0, int(std::min<qint64>(maxTopRow(), INT_MAX)));
    bar->setPageStep(visibleRows());
    bar->setValue(int(std::min<qint64>(topRow_, INT_MAX)));
    syncingScrollBar_ = false;
}

void RecvView::scrollContentsBy(int, int) {
    if (syncingScrollBar_)
        return;
    // The operator moved the scroll bar (or wheeled, or paged).
    topRow_ = verticalScrollBar()->value();
    viewport()->update();
}

void RecvView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    layout_->setWidth(std::max(1, viewport()->width() - 2 * kMargin));
    // Most texts are laid out anew in one step; a long one goes on in the background.
    continueRewrap();
    if (layout_->rewrapping())
        rewrap_.start();
    // Needed even when the width is unchanged: a new height alters how many rows fit and so how
    // far down the view may start.
    settle();
    viewport()->update();
}

// Does one step of wrapping the text to a new width, called directly after a resize and then from
// the rewrap_ timer until the layout reports that it is done. The scroll place is read anew at
// each step, so scrolling between steps is respected.
void RecvView::continueRewrap() {
    if (!layout_->rewrapping()) {
        rewrap_.stop();
        return;
    }
    // Where the old rows stand, to stand there in the new ones.
    const bool atEnd = topRow_ >= maxTopRow();
    const qint64 topPosition = layout_->rows().start(topRow_);
    // Not finished yet: topRow_ stays as it is and the next tick goes on.
    if (!layout_->rewrap(*text_, kRewrapStep))
        return;
    rewrap_.stop();
    keepEnd_ = atEnd;
    keepAtTop_ = atEnd ? -1 : topPosition;
    settle();
    viewport()->update();
}

void RecvView::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // applyFont() notes the top of the view and settle() returns to it in the rows of the new
        // font.
        applyFont();
        settle();
        viewport()->update();
    }
}

// ---- Painting ----------------------------------------------------------------------------

void RecvView::paintEvent(QPaintEvent *event) {
    // While this is set, frame() schedules an update instead of calling repaint(), which must not
    // be entered from within a paint.
    const QScopedValueRollback<bool> painting(painting_, true);
    // A paint can come from the window system before the throttled frame, with text appended since
    // the last layout.
    settle();
    QPainter painter(viewport());
    painter.setFont(paintFont_);
    RowPainter rows(painter, *text_, *layout_, *widths_, palette(), geometry_);
    rows.paintRows(event->rect(), topRow_, visibleRows(), selection_);
    // Text being composed brings its own caret, so the normal one is not drawn with it.
    if (!preedit_.isEmpty())
        rows.paintPreedit(caretRect(), preedit_, preeditCaret_, paintFont_);
    else if (hasFocus() && caretShown_)
        painter.fillRect(caretRect(), palette().color(QPalette::Text));
    emit painted();
}

// The cell of the character at a position, in viewport coordinates, or a null rectangle when its
// row is off screen. One row more than visibleRows() is accepted, because a partly visible row can
// show at the bottom. At the end of the text there is no glyph to measure, so the width stays 1.
QRect RecvView::characterRect(qint64 position) {
    settle();
    const qint64 row = layout_->rows().rowAt(position);
    if (row < topRow_ || row > topRow_ + visibleRows())
        return {};
    const int x = kMargin + int(GlyphWidths::pixels(layout_->xOf(*text_, position)));
    const int y = kMargin + int(row - topRow_) * geometry_.lineHeight;
    // Covers both halves of a surrogate pair, so the glyph is measured whole.
    const qint64 next = nextCharacter(*text_, position);
    int width = 1;
    layout_->forEachGlyph(*text_, position, next, [&](qint64, int, char32_t c, int w) {
        width = c == u'\n' ? 1 : std::max(1, int(GlyphWidths::pixels(w)));
    });
    return QRect(x, y, width, geometry_.lineHeight);
}

// A caret off screen keeps its null rectangle, so the blink timer's update and the caret's
// painting then touch nothing.
QRect RecvView::caretRect() {
    const QRect at = characterRect(selection_.caret());
    return at.isNull() ? at : QRect(at.x(), at.y(), 1, at.height());
}

qint64 RecvView::positionAt(const QPoint &point) {
    settle();
    // Above the margin the division would round towards row 0, so those rows are counted from -1.
    // With a line height of 16, a point 5 pixels above the margin gives -1 and one 20 pixels above
    // gives -2, which lets an upward drag scroll.
    const qint64 rowsDown = point.y() < kMargin ? -1 - (kMargin - point.y()) / geometry_.lineHeight
                                                : (point.y() - kMargin) / geometry_.lineHeight;
    const qint64 row = std::clamp<qint64>(topRow_ + rowsDown, 0, layout_->rows().count() - 1);
    return layout_->positionAt(*text_, row, (point.x() - kMargin) * GlyphWidths::kUnit);
}

// ---- Caret -------------------------------------------------------------------------------

void RecvView::moveCaret(qint64 position, bool extend, bool keepGoalX) {
    if (keepGoalX)
        selection_.moveCaretKeepingGoal(position, extend);
    else
        selection_.moveCaret(position, extend);
    revealCaret_ = true;
    caretChanged();
}

// What follows any move of the caret or change of selection by the user. settle() comes before the
// input method is told, as its queries read the caret's rectangle.
void RecvView::caretChanged() {
    restartBlink();
    settle();
    viewport()->update();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
    // Tells assistive technology, when one listens, where the caret went.
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent moved(this, accessibleOffset(selection_.caret()));
        QAccessible::updateAccessibility(&moved);
    }
}

void RecvView::moveCaretByRows(qint64 rows, bool extend) {
    settle();
    const RowIndex &index = layout_->rows();
    // The first vertical move fixes the column and later ones reuse it, so passing a short row
    // does not pull the caret to the left for good.
    if (!selection_.goalX())
        selection_.setGoalX(layout_->xOf(*text_, selection_.caret()));
    const qint64 row = index.rowAt(selection_.caret());
    const qint64 target = std::clamp<qint64>(row + rows, 0, index.count() - 1);
    // A page move scrolls the view with the caret: from top row 40 and caret row 45, 20 rows down
    // give 60 and 65, and the caret keeps its height on screen. A single row scrolls only if the
    // caret would leave the view.
    if (rows < -1 || rows > 1)
        topRow_ = std::clamp<qint64>(topRow_ + (target - row), 0, maxTopRow());
    moveCaret(layout_->positionAt(*text_, target, *selection_.goalX()), extend, true);
}

void RecvView::restartBlink() {
    caretShown_ = true;
    const int flash = QApplication::cursorFlashTime();
    // The flash time covers one on and one off phase, so 1000 ms toggles every 500. Zero or less
    // means no blinking, and the caret then stays shown.
    if (hasFocus() && flash > 0)
        blink_.start(flash / 2);
    else
        blink_.stop();
}

void RecvView::focusInEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusInEvent(event);
    restartBlink();
    viewport()->update();
}

void RecvView::focusOutEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    viewport()->update();
}

// ---- Keyboard ----------------------------------------------------------------------------

namespace {

// Keys that keyPressEvent() acts on besides typing and navigation. One handled there but not
// listed here would be lost to a window shortcut on the same key.
constexpr QKeySequence::StandardKey kEditKeys[] = {
    QKeySequence::Copy,
    QKeySequence::Cut,
    QKeySequence::Paste,
    QKeySequence::SelectAll,
    QKeySequence::Delete,
    QKeySequence::Backspace,
    QKeySequence::InsertParagraphSeparator,
    QKeySequence::InsertLineSeparator,
};

// Keys such as Enter carry a control character as their text, which is not printable, so they are
// left to their own branches. A surrogate is accepted separately because half a pair does not
// count as printable.
bool isTyping(const QKeyEvent *event) {
    const QString typed = event->text();
    return !typed.isEmpty() && (typed.at(0).isPrint() || typed.at(0).isSurrogate()) &&
           !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
}

} // namespace

bool RecvView::event(QEvent *event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys a text box uses are its own, not the window's shortcuts.
        auto *key = static_cast<QKeyEvent *>(event);
        bool ours = isTyping(key) || navigationFor(*key);
        for (QKeySequence::StandardKey k : kEditKeys)
            ours = ours || key->matches(k);
        if (ours) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool RecvView::handleNavigation(QKeyEvent *event) {
    const Navigation *navigation = navigationFor(*event);
    if (!navigation)
        return false;
    // caretStep() reads the rows, which may lag behind text appended since the last frame.
    settle();
    const CaretStep step = caretStep(*navigation, selection_, *text_, *layout_, visibleRows());
    if (step.kind == CaretStep::ByRows)
        moveCaretByRows(step.value, step.extend);
    else
        moveCaret(step.value, step.extend);
    return true;
}

void RecvView::keyPressEvent(QKeyEvent *event) {
    if (event == QKeySequence::Copy)
        copy();
    else if (event == QKeySequence::Cut)
        cut();
    else if (event == QKeySequence::Paste)
        paste();
    else if (event == QKeySequence::SelectAll)
        selectAll();
    else if (handleNavigation(event))
        ;
    else if (event->key() == Qt::Key_Backspace)
        deleteBackward();
    else if (event == QKeySequence::Delete)
        deleteForward();
    else if (event == QKeySequence::InsertParagraphSeparator ||
             event == QKeySequence::InsertLineSeparator)
        replaceSelection(u"\n");
    else if (isTyping(event))
        replaceSelection(event->text());
    else {
        // An unused key goes to the base class and is not accepted here, so it can still reach the
        // parent.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

// ---- Editing -----------------------------------------------------------------------------

void RecvView::replaceSelection(QStringView with) {
    settle();
    const qint64 from = selection_.start();
    const qint64 removed = selection_.end() - from;
    text_->remove(from, removed);
    text_->insert(from, with);
    layout_->edited(*text_, from, removed, with.size());
    moveCaret(from + with.size(), false);
}

// Without a selection, one is made over the character before the caret, so a surrogate pair goes
// as a whole. At the start of the text it stays empty and nothing is removed.
void RecvView::deleteBackward() {
    if (!hasSelection())
        selection_.setAnchor(previousCharacter(*text_, selection_.caret()));
    replaceSelection({});
}

void RecvView::deleteForward() {
    if (!hasSelection())
        selection_.setAnchor(nextCharacter(*text_, selection_.caret()));
    replaceSelection({});
}

void RecvView::copy() {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(text_->text(selection_.start(), selection_.end()));
}

void RecvView::cut() {
    if (!hasSelection())
        return;
    copy();
    replaceSelection({});
}

void RecvView::paste() {
    QString pasted = QGuiApplication::clipboard()->text();
    // Pairs are replaced first, otherwise each CR LF would become two line breaks.
    pasted.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    if (!pasted.isEmpty())
        replaceSelection(pasted);
}

void RecvView::selectAll() {
    // Goes to caretChanged() and not through moveCaret(), so it does not itself ask to scroll to
    // the caret at the end.
    selection_.select(0, text_->size());
    caretChanged();
}

// ---- Input methods -----------------------------------------------------------------------

void RecvView::inputMethodEvent(QInputMethodEvent *event) {
    // An event that only updates the composition must not get to replaceSelection(), which would
    // delete the selected text.
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        if (event->replacementLength() > 0) {
            // The start is relative to the caret: with the caret at 10, a start of -3 and a length
            // of 3 replace 7 to 10.
            const qint64 from = std::clamp<qint64>(selection_.caret() + event->replacementStart(),
                                                   0, text_->size());
            selection_.select(
                from, std::clamp<qint64>(from + event->replacementLength(), 0, text_->size()));
        }
        replaceSelection(event->commitString());
    }
    // The composition never enters text_; it is only painted at the caret until it is committed.
    preedit_ = event->preeditString();
    preeditCaret_ = int(preedit_.size());
    for (const QInputMethodEvent::Attribute &a : event->attributes())
        if (a.type == QInputMethodEvent::Cursor)
            preeditCaret_ = std::clamp(a.start, 0, int(preedit_.size()));
    viewport()->update();
    event->accept();
}

QVariant RecvView::inputMethodQuery(Qt::InputMethodQuery query) const {
    // Answering needs the rows laid out, which only caches change.
    auto *self = const_cast<RecvView *>(this);
    const qint64 caret = selection_.caret();
    const qint64 anchor = selection_.anchor();
    // Positions reported with the surrounding text count from here: a caret at 5000 gives a start
    // of 3976 and a cursor position of 1024.
    const qint64 from = std::max<qint64>(0, caret - kImTextReach);
    const qint64 to = std::min(text_->size(), caret + kImTextReach);
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    case Qt::ImFont:
        return paintFont_;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
        const qint64 at = query == Qt::ImCursorRectangle ? caret : anchor;
        QRect r = self->characterRect(at);
        // With the caret off screen, the input method still gets a usable place, the top left
        // corner.
        if (r.isNull())
            r = QRect(kMargin, kMargin, 1, geometry_.lineHeight);
        return QRect(r.x(), r.y(), 1, r.height()).translated(viewport()->pos());
    }
    case Qt::ImAbsolutePosition:
        return caret;
    case Qt::ImSurroundingText:
        return text_->text(from, to);
    case Qt::ImCursorPosition:
        return int(caret - from);
    case Qt::ImAnchorPosition:
        return int(std::clamp(anchor, from, to) - from);
    case Qt::ImTextBeforeCursor:
        return text_->text(from, caret);
    case Qt::ImTextAfterCursor:
        return text_->text(caret, to);
    case Qt::ImCurrentSelection:
        // The caret lies both in the selection and in the window around it, so the clipped range
        // cannot turn backwards.
        return text_->text(std::max(selection_.start(), from), std::min(selection_.end(), to));
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---- Mouse -------------------------------------------------------------------------------

void RecvView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    moveCaret(positionAt(event->position().toPoint()),
              event->modifiers().testFlag(Qt::ShiftModifier));
}

void RecvView::mouseMoveEvent(QMouseEvent *event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    // Beyond the edge the row above or below comes into view, so a drag scrolls.
    moveCaret(positionAt(event->position().toPoint()), true);
}

void RecvView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    // On platforms with a separate mouse selection, such as X11, the selected text is offered
    // there and the normal clipboard stays as it is.
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(text_->text(selection_.start(), selection_.end()),
                           QClipboard::Selection);
}

void RecvView::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    // The button's first release has ended dragging_ and a double click does not set it again, so
    // moving the mouse now does not disturb the selected word.
    const auto [from, to] = wordAround(*text_, positionAt(event->position().toPoint()));
    selection_.setAnchor(from);
    moveCaret(to, true);
}

void RecvView::contextMenuEvent(QContextMenuEvent *event) {
    // What the keys do, as the information view's menu offers it; there is no undo here.
    QMenu menu(this);
    menu.addAction(tr("Cu&t"), QKeySequence::Cut, this, &RecvView::cut)->setEnabled(hasSelection());
    menu.addAction(tr("&Copy"), QKeySequence::Copy, this, &RecvView::copy)
        ->setEnabled(hasSelection());
    menu.addAction(tr("&Paste"), QKeySequence::Paste, this, &RecvView::paste)
        ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(tr("Delete"), this, [this] { replaceSelection({}); })
        ->setEnabled(hasSelection());
    menu.addSeparator();
    menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, &RecvView::selectAll)
        ->setEnabled(!isEmpty());
    menu.addSeparator();
    menu.addAction(tr("Save As..."), saver_, &kdr740::ViewSaver::saveAs);
    // What others hang on the view (capture, Link Check...).
    menu.addActions(actions());
    // Events are still handled while the menu is open, so appended text may drop the selection
    // after the entries were enabled; Cut, Copy and Delete then change nothing.
    menu.exec(event->globalPos());
}
