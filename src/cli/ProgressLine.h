// A live line on a terminal's standard error, redrawn once a second while a run goes on;
// nothing at all where no person watches (a pipe, a file, a log).
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace kdr740::cli {

class Console;

class ProgressLine : public QObject {
public:
    ProgressLine(Console &console, std::function<QString()> text, QObject *parent = nullptr);
    ~ProgressLine() override;
    // Erases the line, so that what follows starts on a clean one.
    void clear();

private:
    void draw();

    Console &console_;
    std::function<QString()> text_;
    QTimer timer_;
    bool drawn_ = false;
};

} // namespace kdr740::cli
