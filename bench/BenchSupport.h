// What every benchmark process measures with: clocks, resident memory, CPU by thread, the
// machine's load beside a figure, and waiting on the event loop.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>

#include <functional>
#include <vector>

namespace bench {

constexpr double kMB = 1e6;

double nowSeconds();
qint64 residentBytes();
// CPU of the whole process, every thread.
double cpuSeconds();
// Runs the event loop for `ms`.
void pause(int ms);
// Runs the event loop until `done` holds, checked every `pollMs`; false on timeout.
bool waitFor(const std::function<bool()> &done, int timeoutMs, int pollMs = 10);
[[noreturn]] void fatal(const char *why);

// CPU seconds of each thread of this process, by thread name ("ui" for the main thread).
QMap<QString, double> threadCpuSeconds();
// Each thread's share of one core since `before`, in percent.
QJsonObject threadCpuSince(const QMap<QString, double> &before, double seconds);

// Where `text` first differs from what text mode shows for the counter pattern (Pattern.h)
// from byte `position` on, with the record's end as the newline code: each byte as itself and
// a line break after each record. -1 when it is that throughout (it may end short).
qint64 firstCounterMismatch(QStringView text, std::uint64_t position);

// The number after `flag` among the program's arguments, or `fallback`.
int intOption(const QStringList &args, const QString &flag, int fallback);

// The p-th percentile (0..100) of `values`, which it sorts; 0 when empty.
double percentile(std::vector<double> &values, int p);

// The machine's load beside a measurement. Our own cases add to the load average, so it
// also counts how many cores other processes kept busy in the meantime: the whole machine's
// busy time less this process's and its helpers' (`ownPids`).
class MachineLoad {
public:
    explicit MachineLoad(std::vector<qint64> ownPids = {});
    // load_average (1 min, at the end), load_average_start, other_cpu_cores.
    QJsonObject result() const;

private:
    struct Ticks {
        double busy = 0;
        double total = 0;
        double own = 0;
    };
    Ticks sample() const;

    std::vector<qint64> ownPids_;
    double loadStart_ = 0;
    Ticks start_;
};

} // namespace bench
