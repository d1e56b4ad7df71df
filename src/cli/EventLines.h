// check --events FILE: each event of the check as one JSON line, written as it happens, so
// that an overnight run leaves a record even if it never ends cleanly.
#pragma once

#include "CheckEvent.h"

#include <QFile>
#include <QString>

#include <vector>

namespace kdr740::cli {

class EventLines {
public:
    // Opens `path` ("-": standard output) afresh; false with `error` set when it cannot.
    bool open(const QString &path, QString &error);
    // Writes and flushes; after a failed write nothing more is written and error() says why.
    void write(const std::vector<check::CheckEvent> &events);
    bool failed() const { return !error_.isEmpty(); }
    const QString &error() const { return error_; }
    std::uint64_t written() const { return written_; }

private:
    QFile file_;
    QString error_;
    std::uint64_t written_ = 0;
};

} // namespace kdr740::cli
