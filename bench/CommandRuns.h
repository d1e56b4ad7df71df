// Runs of kdr740-fifo for the benchmarks: the real program against the board-emulator
// process, or the command in this process, and the median of several runs.
#pragma once

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace bench {

// What a run left: its standard output and exit status (-1 when it did not end by itself).
struct CommandOutput {
    QByteArray out;
    int status = -1;
};

// The real program on a virtual board whose peer is the feeder, started with `feederArgs`
// after the socket's path; stopped after `capSeconds`.
CommandOutput runAgainstFeeder(const QStringList &feederArgs, const QStringList &args,
                               int capSeconds);
// The command in this process, its output recorded instead of printed.
CommandOutput runHere(const QStringList &args);

// The middle of `repeats` runs by `rate`; a run that did not pass gives it its status, so one
// bad run spoils them all.
template <typename Run, typename Rate, typename Passed>
auto medianRun(int repeats, Run run, Rate rate, Passed passed) {
    std::vector<decltype(run())> runs;
    for (int i = 0; i < repeats; ++i)
        runs.push_back(run());
    std::sort(runs.begin(), runs.end(),
              [&](const auto &a, const auto &b) { return rate(a) < rate(b); });
    auto middle = runs[runs.size() / 2];
    for (const auto &r : runs)
        if (!passed(r))
            middle.status = r.status == 0 ? 1 : r.status;
    return middle;
}

} // namespace bench
