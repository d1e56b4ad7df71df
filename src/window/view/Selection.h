// The received-data view's selection: the caret, the anchor the selection runs from, and the
// goal column that moves up and down keep to, so a caret passing a short row comes back to
// its column on the next long one. A plain value: the view moves it, painting, input methods
// and assistive technology read it.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <optional>

namespace kdr740::view {

class Selection {
public:
    qint64 caret() const { return caret_; }
    qint64 anchor() const { return anchor_; }
    // The selected range [start, end), whichever way it was made.
    qint64 start() const { return std::min(caret_, anchor_); }
    qint64 end() const { return std::max(caret_, anchor_); }
    bool isEmpty() const { return caret_ == anchor_; }
    // In 1/64 pixel; set by the first move up or down, forgotten by any other move.
    std::optional<int> goalX() const { return goalX_; }

    // The anchor follows the caret unless `extend`, which grows or shrinks the selection.
    void moveCaret(qint64 position, bool extend) {
        moveCaretKeepingGoal(position, extend);
        goalX_.reset();
    }
    // A move up or down: the goal column stays.
    void moveCaretKeepingGoal(qint64 position, bool extend) {
        caret_ = position;
        if (!extend)
            anchor_ = position;
    }
    // Caret and anchor at `position`, nothing selected, no goal column.
    void collapseTo(qint64 position) {
        caret_ = anchor_ = position;
        goalX_.reset();
    }
    // Selects from `anchor` to `caret`; the goal column stays.
    void select(qint64 anchor, qint64 caret) {
        anchor_ = anchor;
        caret_ = caret;
    }
    void setAnchor(qint64 position) { anchor_ = position; }
    void setGoalX(int x) { goalX_ = x; }

private:
    qint64 caret_ = 0;
    qint64 anchor_ = 0;
    std::optional<int> goalX_;
};

} // namespace kdr740::view
