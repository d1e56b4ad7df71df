// The link checker alone on one core: how fast it checks a clean stream of each pattern
// (locked), and how fast it searches data that is no pattern at all (the text-lines data of
// the window benchmark), fed in passes the size the receive worker reads.
//
//   kdr740-bench-check [--mb N] [--repeats N]
//     N MiB per pattern (default 256); each figure is the median of the repeats (default 3).
//
// Prints one JSON object per line, one per pattern and kind of data: the median rate by the
// wall clock (with the slowest and fastest run) and by the thread's CPU time.
#include "Judge.h"
#include "LinkChecker.h"
#include "Pattern.h"
#include "PatternSource.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using kdr740::check::Figures;
using kdr740::check::LinkChecker;
using kdr740::check::Pattern;

// The receive worker's read size.
constexpr std::size_t kPass = 1024;

struct Run {
    double mbps;    // by the wall clock
    double cpuMbps; // by this thread's CPU time: what other load on the machine changes least
    Figures figures;
};

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

Run check(Pattern pattern, const std::vector<std::uint8_t> &stream, std::size_t total) {
    LinkChecker checker(pattern);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuSeconds();
    std::size_t fed = 0;
    while (fed < total) {
        const std::size_t at = fed % stream.size();
        const std::size_t pass = std::min({kPass, stream.size() - at, total - fed});
        checker.feed(stream.data() + at, pass, {});
        fed += pass;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = threadCpuSeconds() - cpuStart;
    return {double(total) / seconds / 1e6, double(total) / cpu / 1e6, checker.figures({})};
}

int option(int argc, char **argv, const char *flag, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace

int main(int argc, char **argv) {
    const std::size_t total = std::size_t(option(argc, argv, "--mb", 256)) << 20;
    const int repeats = std::max(1, option(argc, argv, "--repeats", 3));

    // 64-byte lines of printable bytes, as the window benchmark's text-lines case sends.
    std::vector<std::uint8_t> lines(1 << 20);
    for (std::size_t i = 0; i < lines.size(); ++i)
        lines[i] = i % 64 == 63 ? 0x0a : std::uint8_t(0x30 + (i % 64 * 7) % 0x4f);

    for (Pattern pattern : kdr740::check::kPatterns) {
        // A whole period of counter8 repeats seamlessly; the others get a long stretch that
        // is fed once, as a real stream would be.
        const std::size_t length = pattern == Pattern::Counter8
                                       ? std::size_t(1) << 20
                                       : std::min<std::size_t>(total, 256u << 20);
        const std::vector<std::uint8_t> clean =
            kdr740::check::PatternSource(pattern, {}, 1).take(length);
        for (const bool searching : {false, true}) {
            if (searching && pattern == Pattern::None)
                continue;
            std::vector<double> rates;
            std::vector<double> cpuRates;
            Figures last;
            for (int r = 0; r < repeats; ++r) {
                const Run run = check(pattern, searching ? lines : clean,
                                      searching ? std::min<std::size_t>(total, 64u << 20) : total);
                rates.push_back(run.mbps);
                cpuRates.push_back(run.cpuMbps);
                last = run.figures;
            }
            std::sort(rates.begin(), rates.end());
            std::sort(cpuRates.begin(), cpuRates.end());
            const bool intact = searching
                                    ? !last.locked
                                    : (pattern == Pattern::None ||
                                       kdr740::check::judge(last, kdr740::check::Limits{}).pass());
            std::printf("{\"pattern\":\"%s\",\"data\":\"%s\",\"mb\":%.1f,\"rate_mbps\":%.0f,"
                        "\"min_mbps\":%.0f,\"max_mbps\":%.0f,\"cpu_mbps\":%.0f,\"checked\":%llu,"
                        "\"errors\":%llu,"
                        "\"as_expected\":%s}\n",
                        std::string(kdr740::check::patternName(pattern)).c_str(),
                        searching ? "text-lines" : "clean",
                        double(searching ? std::min<std::size_t>(total, 64u << 20) : total) / 1e6,
                        rates[rates.size() / 2], rates.front(), rates.back(),
                        cpuRates[cpuRates.size() / 2],
                        static_cast<unsigned long long>(last.checked),
                        static_cast<unsigned long long>(last.errors), intact ? "true" : "false");
            std::fflush(stdout);
        }
    }
    return 0;
}
