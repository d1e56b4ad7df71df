/*
 * Answers Qt's accessibility queries about a RecvView by forwarding them to the view's public
 * methods, keeping no state of its own. A factory registered with QAccessible builds the adapter
 * for a matching widget, and interface_cast then hands out its text side. The view counts in
 * qint64 and the interface in int, so offsets are clamped on the way out. Points are mapped
 * between viewport and screen coordinates.
 */
#include "RecvViewAccessible.h"

#include "RecvView.h"

#include <QAccessible>

#include <algorithm>
#include <climits>

namespace {

constexpr qint64 kWholeValueLimit = 1 << 20;

// Offsets of the accessibility interface are int; text beyond that is out of its reach.
int clampedOffset(qint64 offset) {
    // Compared as qint64 before narrowing, so 3,000,000,000 gives 2,147,483,647 instead of
    // wrapping to a negative offset.
    return int(std::min<qint64>(offset, INT_MAX));
}

QAccessibleInterface *createRecvViewAccessible(const QString &className, QObject *object) {
    // The name check must come first: the static_cast below relies on it.
    if (className == QLatin1String("RecvView") && object && object->isWidgetType())
        return new RecvViewAccessible(static_cast<RecvView *>(object));
    return nullptr;
}

} // namespace

void installRecvViewAccessible() {
    static const bool installed = [] {
        QAccessible::installFactory(createRecvViewAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

RecvViewAccessible::RecvViewAccessible(RecvView *view)
    : QAccessibleWidget(view, QAccessible::EditableText) {}

RecvView *RecvViewAccessible::view() const {
    return static_cast<RecvView *>(widget());
}

QAccessible::State RecvViewAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

QString RecvViewAccessible::text(QAccessible::Text t) const {
    // Hours of received data in one string would stall whoever asked; the text interface
    // reaches all of it piece by piece.
    if (t == QAccessible::Value && view()->characterCount() <= kWholeValueLimit)
        return view()->text();
    return QAccessibleWidget::text(t);
}

void *RecvViewAccessible::interface_cast(QAccessible::InterfaceType type) {
    // The caller casts the void pointer back to QAccessibleTextInterface, the second base, whose
    // address differs from `this`; hence the cast before the conversion.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

void RecvViewAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const {
    *startOffset = *endOffset = 0;
    // The view has at most one selection, so any index but 0 leaves both offsets at 0.
    if (selectionIndex != 0 || !view()->hasSelection())
        return;
    *startOffset = clampedOffset(view()->selection().start());
    *endOffset = clampedOffset(view()->selection().end());
}

int RecvViewAccessible::selectionCount() const {
    return view()->hasSelection() ? 1 : 0;
}

// With room for one selection only, adding one replaces the present one.
void RecvViewAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

// Sets the caret where it already stands, relying on the view to drop the selection when the caret
// is set.
void RecvViewAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        view()->setCursorPosition(view()->cursorPosition());
}

void RecvViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0)
        view()->select(startOffset, endOffset);
}

int RecvViewAccessible::cursorPosition() const {
    return clampedOffset(view()->cursorPosition());
}

void RecvViewAccessible::setCursorPosition(int position) {
    view()->setCursorPosition(position);
}

QString RecvViewAccessible::text(int startOffset, int endOffset) const {
    return view()->text(startOffset, endOffset);
}

int RecvViewAccessible::characterCount() const {
    return clampedOffset(view()->characterCount());
}

QRect RecvViewAccessible::characterRect(int offset) const {
    const QRect r = view()->characterRect(offset);
    // A null rectangle means not on screen; mapping it would give it a position.
    if (r.isNull())
        return r;
    return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
}

int RecvViewAccessible::offsetAtPoint(const QPoint &point) const {
    return clampedOffset(view()->positionAt(view()->viewport()->mapFromGlobal(point)));
}

// Moves the caret to the start of the substring and relies on the view to reveal it; the end is
// ignored.
void RecvViewAccessible::scrollToSubstring(int startIndex, int) {
    view()->setCursorPosition(startIndex);
}

QString RecvViewAccessible::attributes(int offset, int *startOffset, int *endOffset) const {
    // One font and colour throughout.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}
