// A night of Link Check in minutes: the Link Check window, shown with its timeline and event
// list, fed a PRBS31 stream with one wrong byte per simulated second on a compressed clock
// (each simulated second takes as long as its bytes take to check), refreshed and painted
// once per simulated second (the window's own timer does it four times a second, which would
// make the night take hours here without changing what it keeps). Measures the resident set after
// the first simulated hour and at the end: the window's memory must stay flat however long a
// run goes.
//
//   kdr740-bench-soak [--hours N] [--kb-per-second N]
//
// Prints one JSON object on one line.
#include "BenchSupport.h"
#include "EventListModel.h"
#include "LinkCheckWindow.h"
#include "PatternSource.h"
#include "ReceiveTaps.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

using namespace std::chrono;

namespace {
// 50 ms apart: well under what the checker calls a stall.
constexpr int kPiecesPerSecond = 20;
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int hours = bench::intOption(args, QStringLiteral("--hours"), 8);
    const int kbPerSecond = bench::intOption(args, QStringLiteral("--kb-per-second"), 256);

    std::atomic<std::int64_t> clockNs{0};
    ReceiveTaps taps;
    auto *check = new kdr740::LinkCheckWindow(
        taps, [] { return true; }, nullptr, [&clockNs] { return nanoseconds(clockNs.load()); });
    check->patternBox()->setCurrentText(QStringLiteral("prbs31"));
    check->resize(900, 640);
    check->show();
    QCoreApplication::processEvents();

    kdr740::check::PatternSource source(kdr740::check::Pattern::Prbs31);
    const std::size_t perSecond = std::size_t(kbPerSecond) << 10;

    const double started = bench::nowSeconds();
    qint64 rssAfterFirstHour = 0;
    QJsonArray rssPerHour;
    for (int second = 0; second < hours * 3600; ++second) {
        // In pieces a board would send, so that the clock's steps are no stalls.
        std::vector<std::uint8_t> bytes = source.take(perSecond);
        bytes[perSecond / 2] ^= 0x10;
        const std::size_t piece = perSecond / kPiecesPerSecond;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            taps.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
            clockNs += duration_cast<nanoseconds>(seconds(1)).count() / kPiecesPerSecond;
        }
        check->refresh();
        QCoreApplication::processEvents();
        if ((second + 1) % 3600 == 0) {
            std::fprintf(stderr, "soak: hour %d after %.0f s\n", (second + 1) / 3600,
                         bench::nowSeconds() - started);
            const qint64 rss = bench::residentBytes();
            rssPerHour.append(double(rss) / (1 << 20));
            if (second + 1 == 3600)
                rssAfterFirstHour = rss;
        }
    }
    const qint64 rssEnd = bench::residentBytes();
    check->refresh();
    QJsonObject result;
    result["case"] = QStringLiteral("soak");
    result["view"] = QStringLiteral("ours");
    result["simulated_hours"] = hours;
    result["mb_checked"] = double(perSecond) * hours * 3600 / (1 << 20);
    result["events_kept"] = double(check->events()->rowCount());
    result["events_left_out"] = double(check->events()->leftOut());
    result["rss_mb_per_hour"] = rssPerHour;
    result["rss_growth_after_first_hour_mb"] = double(rssEnd - rssAfterFirstHour) / (1 << 20);
    result["seconds"] = bench::nowSeconds() - started;
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    delete check;
    return 0;
}
