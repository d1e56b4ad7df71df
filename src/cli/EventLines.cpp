/*
 * Writes each batch of events as compact JSON lines in one write and flushes it, so written_
 * counts only batches that got through whole, and the first failure ends all further writing.
 */
#include "EventLines.h"

#include "CheckReport.h"

#include <QJsonDocument>

#include <unistd.h>

namespace kdr740::cli {

bool EventLines::open(const QString &path, QString &error) {
    // Closing a QFile opened on a descriptor this way leaves standard output open.
    const bool opened =
        path == QLatin1String("-")
            ? file_.open(STDOUT_FILENO, QIODevice::WriteOnly)
            : (file_.setFileName(path), file_.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (!opened)
        error = QStringLiteral("cannot write %1: %2").arg(path, file_.errorString());
    return opened;
}

void EventLines::write(const std::vector<check::CheckEvent> &events) {
    if (failed() || events.empty())
        return;
    QByteArray lines;
    for (const check::CheckEvent &event : events) {
        lines += QJsonDocument(report::eventJson(event)).toJson(QJsonDocument::Compact);
        lines += '\n';
    }
    if (file_.write(lines) != lines.size() || !file_.flush()) {
        error_ = file_.errorString();
        return;
    }
    written_ += events.size();
}

} // namespace kdr740::cli
