/*
 * Redraws one line of text on standard error from a timer. Each draw erases the old text first,
 * and clear() both stops the redrawing and removes what was drawn.
 */
#include "ProgressLine.h"

#include "Console.h"

namespace kdr740::cli {

namespace {
constexpr int kRedrawMs = 1000;
// Carriage return, then erase to the end of the line.
const QByteArray kEraseLine = QByteArrayLiteral("\r\x1b[K");
} // namespace

ProgressLine::ProgressLine(Console &console, std::function<QString()> text, QObject *parent)
    : QObject(parent), console_(console), text_(std::move(text)) {
    if (!console_.errIsTerminal())
        return;
    connect(&timer_, &QTimer::timeout, this, &ProgressLine::draw);
    timer_.start(kRedrawMs);
}

ProgressLine::~ProgressLine() {
    clear();
}

void ProgressLine::draw() {
    console_.writeErr(kEraseLine + text_().toUtf8());
    drawn_ = true;
}

void ProgressLine::clear() {
    timer_.stop();
    // The first draw waits a full interval, so a shorter run has nothing to erase.
    if (drawn_)
        console_.writeErr(kEraseLine);
    drawn_ = false;
}

} // namespace kdr740::cli
