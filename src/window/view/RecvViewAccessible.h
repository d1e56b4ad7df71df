// What assistive technology sees of the received-data view: an editable multi-line text
// with its name from the form, its text, caret and selection, read through the view's public
// interface.
#pragma once

#include <QAccessibleWidget>

class RecvView;

// Lets QAccessible create the interface for every RecvView; idempotent. The view knows
// nothing of this class: the program installs it at start, before any view is shown (one
// shown earlier keeps a plain widget's interface).
void installRecvViewAccessible();

class RecvViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit RecvViewAccessible(RecvView *view);

    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    RecvView *view() const;
};
