// What the commands print about a board session, in lines for a person or as JSON fields.
#pragma once

#include "BoardRun.h"
#include "CheckReport.h"
#include "CommandLine.h"
#include "Figures.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

namespace kdr740::cli {

class Console;

using report::figuresJson;
using report::limitsJson;
// "name: value" per figure, under the figures' own names.
QStringList figureLines(const check::Figures &figures);
// The one progress line of a run: elapsed time, bytes (and the share of `target` done), rate
// and, when checking, errors, gaps and resyncs.
QString progressText(const check::Figures &figures,
                     std::optional<std::uint64_t> target = std::nullopt);

QJsonArray stepsJson(const std::vector<Step> &steps);
// What every board command's object holds: command, serial, mode, steps, the EEPROM line,
// the error, the stop signal, and the exit status.
QJsonObject boardJson(const Invocation &invocation, const BoardRun &run, int exitStatus);

// The exit status of a board command whose own result is `resultStatus`: a stop signal or a
// failure of the board wins over it.
int boardExitStatus(const BoardRun &run, int resultStatus);
// To standard error: the EEPROM line, then the failed step or board error, or the stop.
void reportBoardTrouble(Console &console, const BoardRun &run);

void printJson(Console &console, const QJsonObject &object, bool toStandardError = false);
// One object on one line, for a stream of JSON lines.
void printJsonLine(Console &console, const QJsonObject &object);

// "hello\r\n" as "hello\r\n" with escapes, bytes that are not Shift-JIS text as \xNN.
QString escapedText(const QByteArray &bytes);

} // namespace kdr740::cli
