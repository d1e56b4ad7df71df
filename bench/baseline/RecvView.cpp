/*
 * Wraps QPlainTextEdit so that text grows at its end, and reads caret, selection and counts back
 * from the document, keeping no state of its own. Lines go in through the same append path as raw
 * text, and painted is emitted once the base class has drawn.
 */
#include "RecvView.h"

#include <QTextBlock>

RecvView::RecvView(QWidget *parent) : QPlainTextEdit(parent) {
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void RecvView::appendText(QStringView text) {
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(text.toString());
    setTextCursor(end);
}

void RecvView::addLine(const QString &line) {
    // With "ab" at the end, adding "c" inserts "\nc" and leaves no break after it; with "ab\n" it
    // inserts "c\n".
    appendText(isEmpty() || endsWithLineBreak() ? line + u'\n' : u'\n' + line);
}

void RecvView::clear() {
    QPlainTextEdit::clear();
}

void RecvView::refresh() {
    viewport()->repaint();
    emit refreshed();
}

QString RecvView::text() const {
    return toPlainText();
}

bool RecvView::isEmpty() const {
    return document()->isEmpty();
}

bool RecvView::endsWithLineBreak() const {
    // An empty last block has length 1, its separator. So does the single block of an empty
    // document, which the blockCount test rules out.
    return document()->blockCount() > 1 && document()->lastBlock().length() == 1;
}

qint64 RecvView::characterCount() const {
    // Qt counts the final paragraph separator too, so an empty document gives 1 - 1 = 0.
    return document()->characterCount() - 1;
}

qint64 RecvView::cursorPosition() const {
    return textCursor().position();
}

void RecvView::setCursorPosition(qint64 position) {
    QTextCursor cursor = textCursor();
    cursor.setPosition(static_cast<int>(position));
    setTextCursor(cursor);
}

void RecvView::select(qint64 start, qint64 end) {
    QTextCursor cursor = textCursor();
    cursor.setPosition(static_cast<int>(start));
    cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

bool RecvView::hasSelection() const {
    return textCursor().hasSelection();
}

void RecvView::paintEvent(QPaintEvent *event) {
    QPlainTextEdit::paintEvent(event);
    emit painted();
}
