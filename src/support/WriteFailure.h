// How writing a file the operator chose can fail, and how to say why in plain words. Shared by
// Save As and the capture to a file; widget-free, so a command line can use it too.
#pragma once

#include <QString>

#include <functional>

namespace kdr740 {

// Open the file, write to it, and make it last (rename or sync).
enum class WriteStep { Open, Write, Commit };

struct WriteFailure {
    WriteStep step = WriteStep::Open;
    // errno, or 0 where the system said no more than `systemText`.
    int error = 0;
    QString systemText;
};

// Called on the writing thread before each step, with the bytes written so far; a non-zero
// errno makes that step fail as the file system would. Lets tests fail or pace a write.
using WriteHook = std::function<int(WriteStep step, qint64 written)>;

// Fills in the system's text for `error` when none is given.
WriteFailure writeFailure(WriteStep step, int error, const QString &systemText = QString());

// Why writing `path` failed: "the disk is full", "no permission to write in FOLDER", ...
QString writeFailureReason(const QString &path, const WriteFailure &failure);

} // namespace kdr740
