// What the commands print about a board session, in lines for a person or as JSON fields.
#pragma once

#include "BoardRun.h"
#include "CheckReport.h"
#include "CommandLine.h"
#include "Figures.h"
#include "RunEnvelope.h"
#include "RunText.h"
#include "SendReport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <string_view>

namespace kdr740::cli {

class Console;

using report::figuresJson;
using report::limitsJson;
// Only the figures of these names (a command that measures less than a link check).
QJsonObject figuresJson(const check::Figures &figures,
                        std::initializer_list<std::string_view> names);
// The lines for a person and the send side's JSON come from the report's renderers.
using report::captureLine;
using report::captureProgressText;
using report::figureLines;
using report::progressText;
using report::roundTripJson;
using report::roundTripLines;
using report::sendFigureLines;
using report::sendFiguresJson;
using report::sendProgressText;
using report::verdictLine;

using report::stepsJson;
// What every board command's object holds: command, serial, mode, steps, the EEPROM line,
// the error, the stop signal, and the exit status.
QJsonObject boardJson(const Invocation &invocation, const run::BoardRun &run, int exitStatus);

// The exit status of a board command whose own result is `resultStatus`: a stop signal or a
// failure of the board wins over it.
int boardExitStatus(const run::BoardRun &run, int resultStatus);
// A run's verdict for its exit status: pass, fail, stopped or board failed.
QString verdictName(int exitStatus, const run::BoardRun &run);
// To standard error: the EEPROM line, then the failed step or board error, or the stop.
void reportBoardTrouble(Console &console, const run::BoardRun &run);

// Every command's JSON goes out here, and nowhere else, so that every object carries the same
// fields for scripts: the program's version, the command, started_at (UTC, ISO 8601),
// elapsed_s and exit_status; a run's figures go under "figures". One line, or indented with
// --pretty. docs/kdr740-fifo.schema.json describes every key.
QJsonObject reportJson(const Invocation &invocation, int exitStatus, QJsonObject fields,
                       const std::optional<QJsonObject> &figures = std::nullopt);
void printReport(Console &console, const Invocation &invocation, int exitStatus,
                 const QJsonObject &fields,
                 const std::optional<QJsonObject> &figures = std::nullopt,
                 bool toStandardError = false);
// A usage error as JSON: {"error": ..., "exit_status": 2} with the fields every object has.
void printUsageError(Console &console, const Parsed &parsed, const StartTime &started);
// One object on one line whatever --pretty says, for a stream of JSON lines.
void printJsonLine(Console &console, const QJsonObject &object);

// "hello\r\n" as "hello\r\n" with escapes, bytes that are not Shift-JIS text as \xNN.
QString escapedText(const QByteArray &bytes);

} // namespace kdr740::cli
