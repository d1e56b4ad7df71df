/*
 * Builds the parts of a run's JSON that do not depend on what the run did: its envelope, its
 * steps, and the words for mode and verdict. The functions share no state; the caller takes a
 * StartTime at the start and passes it back at the end.
 */
#include "RunEnvelope.h"

#include <QDateTime>

#include <cmath>

namespace kdr740::report {

QString programVersion() {
    return QStringLiteral(KDR740_VERSION);
}

QJsonObject envelopeJson(const QString &command, const StartTime &started, int exitStatus) {
    using namespace std::chrono;
    const qint64 ms = duration_cast<milliseconds>(started.wall.time_since_epoch()).count();
    // Read at the moment of the call, so the envelope should be built when the run is over. The
    // steady clock keeps the figure right if the wall clock is adjusted meanwhile.
    const double elapsed = duration<double>(steady_clock::now() - started.steady).count();
    return QJsonObject{
        {QStringLiteral("version"), programVersion()},
        {QStringLiteral("command"), command.isEmpty() ? QJsonValue(QJsonValue::Null) : command},
        {QStringLiteral("started_at"),
         QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs)},
        // To the microsecond: finer is noise.
        {QStringLiteral("elapsed_s"), std::round(elapsed * 1e6) / 1e6},
        {QStringLiteral("exit_status"), exitStatus}};
}

QJsonArray stepsJson(const std::vector<Step> &steps) {
    QJsonArray array;
    for (const Step &step : steps) {
        QJsonObject object{{QStringLiteral("step"), QString::fromLatin1(stepIdName(step.id))},
                           {QStringLiteral("ok"), step.ok},
                           {QStringLiteral("line"), step.line}};
        // A failed step without a known reason has no "reason" key, rather than an empty one.
        if (!step.ok && !step.reason.isEmpty())
            object.insert(QStringLiteral("reason"), step.reason);
        array.append(object);
    }
    return array;
}

QString fifoModeName(bool syncFifo) {
    return syncFifo ? QStringLiteral("sync") : QStringLiteral("async");
}

// The exit status decides first: `stopped` matters only when it is neither pass nor fail, so a
// stopped run that exits with 0 is still "pass".
QString verdictName(int exitStatus, bool stopped) {
    return exitStatus == kExitPass   ? QStringLiteral("pass")
           : exitStatus == kExitFail ? QStringLiteral("fail")
           : stopped                 ? QStringLiteral("stopped")
                                     : QStringLiteral("board failed");
}

} // namespace kdr740::report
