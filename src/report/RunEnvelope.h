// What every JSON object of a run carries whichever face writes it, the command line's output
// and the Link Check window's saved report alike: the envelope (version, command, started_at,
// elapsed_s, exit_status), the session's steps and mode, and the verdict word.
#pragma once

#include "SessionEvent.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <vector>

namespace kdr740::report {

// A judged run's exit status.
inline constexpr int kExitPass = 0;
inline constexpr int kExitFail = 1;

// When a run started: the wall clock for the record, a steady clock for how long it took.
struct StartTime {
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
    std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::now();
};

// The version of the program, as every object names it.
QString programVersion();

// version, command (null when empty), started_at (UTC, ISO 8601 with milliseconds), elapsed_s
// (from `started` to now, to the microsecond) and exit_status.
QJsonObject envelopeJson(const QString &command, const StartTime &started, int exitStatus);

// Each step: its id, ok, the window's log line, and for a failed one its reason when known.
QJsonArray stepsJson(const std::vector<Step> &steps);

// "sync" or "async".
QString fifoModeName(bool syncFifo);

// The verdict for a run's exit status: pass, fail, stopped (by a signal) or board failed.
QString verdictName(int exitStatus, bool stopped);

} // namespace kdr740::report
