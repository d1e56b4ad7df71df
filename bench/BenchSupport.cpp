/*
 * Reads the figures the benchmarks report from the system clocks, getrusage and /proc, and offers
 * small helpers for waiting, options and percentiles. CPU use is cumulative at the source, so a
 * figure for a stretch of time takes two readings: threadCpuSeconds before and threadCpuSince
 * after, or a MachineLoad built before the work and asked for its result afterwards. Both parse
 * the kernel's stat lines through statTicks. A /proc file that cannot be opened reads as empty,
 * which then counts as zero or is skipped instead of stopping the run.
 */
#include "BenchSupport.h"

#include "BoardBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

namespace {

double loadAverage() {
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

// utime + stime in clock ticks of a /proc/.../stat line, whose name field may hold spaces.
double statTicks(const QByteArray &line) {
    // The last ')' ends the name even if the name holds one itself. Counting starts at the state
    // letter behind it, which puts utime at index 11 and stime at 12.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> rest = line.mid(close + 2).split(' ');
    return rest.size() < 13 ? 0 : rest[11].toDouble() + rest[12].toDouble();
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

double nowSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

qint64 residentBytes() {
    const QList<QByteArray> fields = readAll(QStringLiteral("/proc/self/statm")).split(' ');
    // The second field of statm is the resident set in pages, hence the page size.
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()> &done, int timeoutMs, int pollMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0, and one that came true during the last pause still counts.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        pause(pollMs);
    }
    return true;
}

void fatal(const char *why) {
    std::fprintf(stderr, "bench: %s\n", why);
    std::exit(1);
}

QMap<QString, double> threadCpuSeconds() {
    QMap<QString, double> byName;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // Unnamed threads (the virtual board's socket reader, libusb's and umockdev's among them)
    // carry the main thread's name: the program's, cut to 15 characters.
    const QByteArray program = readAll(QStringLiteral("/proc/self/comm")).trimmed();
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray line = readAll(tasks.filePath(tid + QStringLiteral("/stat")));
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        const QByteArray comm = line.mid(open + 1, close - open - 1);
        QString name = QString::fromLatin1(comm);
        // The main thread's id equals the process id. This test comes first because the main
        // thread normally carries the program's name too and would end up among the unnamed ones.
        if (tid == QString::number(getpid()))
            name = QStringLiteral("ui");
        else if (comm == program)
            name = QStringLiteral("unnamed");
        // Threads that share a name are added together.
        byName[name] += statTicks(line) / tick;
    }
    return byName;
}

QJsonObject threadCpuSince(const QMap<QString, double> &before, double seconds) {
    QJsonObject shares;
    const QMap<QString, double> after = threadCpuSeconds();
    for (auto it = after.begin(); it != after.end(); ++it) {
        // A name absent from `before` counts from 0. With 0.25 s used in 2 s, the share is
        // round(125) / 10 = 12.5 percent.
        const double used = it.value() - before.value(it.key());
        if (used > 0)
            shares[it.key()] = std::round(used / seconds * 1000) / 10;
    }
    return shares;
}

qint64 firstCounterMismatch(QStringView text, std::uint64_t position) {
    Counter counter(position);
    std::uint8_t block[4096];
    // Starting at the block's end makes the first pass fill it.
    std::size_t next = sizeof block;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (next == sizeof block) {
            counter.fill(block, sizeof block);
            next = 0;
        }
        const std::uint8_t byte = block[next++];
        if (text[at].unicode() != byte)
            return at;
        // The line break has no byte of its own in the pattern, so `at` steps over it here while
        // `next` stays. Text that ends right after the record's end still matches.
        if (byte == Counter::kRecordEnd && ++at < text.size() && text[at] != u'\n')
            return at;
    }
    return -1;
}

int intOption(const QStringList &args, const QString &flag, int fallback) {
    const qsizetype at = args.indexOf(flag);
    // Index 0 is the program's name and -1 means not found, so both give the fallback, as does a
    // flag with nothing after it.
    return at > 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
}

double percentile(std::vector<double> &values, int p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The smallest value at or above which p percent of the samples lie (nearest rank).
    const auto rank = std::size_t(std::ceil(double(p) / 100 * double(values.size())));
    // For four values and p = 50 the rank is 2, the second smallest. The clamp lets p = 0 give the
    // smallest value.
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

MachineLoad::MachineLoad(std::vector<qint64> ownPids)
    : ownPids_(std::move(ownPids)), loadStart_(loadAverage()), start_(sample()) {}

MachineLoad::Ticks MachineLoad::sample() const {
    Ticks ticks;
    // "cpu  user nice system idle iowait irq softirq steal guest guest_nice": guest time is
    // already inside user and nice.
    const QByteArray stat = readAll(QStringLiteral("/proc/stat"));
    // simplified() folds the double space after "cpu", without which every index would be off by
    // one. Index 4 is then idle and 5 iowait.
    const QList<QByteArray> cpu = stat.left(stat.indexOf('\n')).simplified().split(' ');
    if (cpu.size() >= 9 && cpu[0] == "cpu") {
        for (int i = 1; i <= 8; ++i)
            ticks.total += cpu[i].toDouble();
        ticks.busy = ticks.total - cpu[4].toDouble() - cpu[5].toDouble();
    }
    ticks.own = statTicks(readAll(QStringLiteral("/proc/self/stat")));
    for (qint64 pid : ownPids_)
        ticks.own += statTicks(readAll(QStringLiteral("/proc/%1/stat").arg(pid)));
    return ticks;
}

QJsonObject MachineLoad::result() const {
    const Ticks end = sample();
    const double cores = double(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    // The total grows by one core's ticks for each core, so dividing gives elapsed ticks. On 4
    // cores, a total of 800 is 200 elapsed; 500 busy less 300 of our own leaves 200, or 1.0 core.
    const double wall = (end.total - start_.total) / cores;
    QJsonObject load;
    load["load_average_start"] = loadStart_;
    load["load_average"] = loadAverage();
    if (wall > 0)
        load["other_cpu_cores"] =
            std::max(0.0, (end.busy - start_.busy) - (end.own - start_.own)) / wall;
    return load;
}

} // namespace bench
