// kdr740-fifo send --pattern and loopback at full speed:
// - the real program against a socket peer: a separate feeder process that drops all it is
//   sent (send) or sends it back (loopback, every byte checked);
// - send in this process on the emulated FT232H of the USB tests, beside a bare libusb writer
//   of the same emulation in the same run, on the same cores, in 64 KiB requests: once alone,
//   once while its IN side is read as on any FIFO link (our backend always reads it).
//
//   kdr740-bench-stream [--mb N] [--usb-mb N] [--repeats N] [--cap-seconds S]
//
// Runs itself again under umockdev's preload library. Prints one JSON object on one line.
#include "BenchSupport.h"
#include "CommandRuns.h"
#include "DeviceList.h"
#include "UmockdevPreload.h"
#include "UsbEmulation.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

namespace {

using bench::kMB;

struct StreamRun {
    double sendRate = 0;    // the send side's average_rate, MB/s
    double receiveRate = 0; // loopback: what came back, MB/s
    double roundTripMedianMs = 0;
    double roundTripP99Ms = 0;
    int status = -1;
};

StreamRun fromJson(const QByteArray &text, int status) {
    const QJsonObject json = QJsonDocument::fromJson(text).object();
    StreamRun run;
    run.status = status;
    if (json.contains(u"sent")) {
        run.sendRate = json[u"sent"][u"average_rate"].toDouble();
        run.receiveRate = json[u"figures"][u"average_rate"].toDouble();
        run.roundTripMedianMs = json[u"round_trip"][u"median_ms"].toDouble();
        run.roundTripP99Ms = json[u"round_trip"][u"p99_ms"].toDouble();
    } else {
        run.sendRate = json[u"figures"][u"average_rate"].toDouble();
    }
    return run;
}

// The real program on a virtual board whose peer is the feeder, in `mode` (sink or echo).
StreamRun socketRun(const char *command, const char *mode, qint64 bytes, int capSeconds) {
    const bench::CommandOutput run =
        bench::runAgainstFeeder({mode},
                                {command, "-s", "BENCH1", "--pattern", "prbs15", "--bytes",
                                 QString::number(bytes), "--json"},
                                capSeconds);
    return fromJson(run.out, run.status);
}

// send --pattern in this process on the emulated chip, which drops what it gets.
StreamRun usbSend(kdr740::testing::FakeFtdiChip &chip, qint64 bytes) {
    const bench::CommandOutput run =
        bench::runHere({"send", "-s", QString::fromStdString(chip.config().serial), "--pattern",
                        "counter8", "--bytes", QString::number(bytes), "--json"});
    chip.takeWritten();
    return fromJson(run.out, run.status);
}

template <typename Run> StreamRun median(int repeats, Run run) {
    return bench::medianRun(
        repeats, run, [](const StreamRun &r) { return r.sendRate; },
        [](const StreamRun &r) { return r.status == 0; });
}

} // namespace

int main(int argc, char **argv) {
    if (!kdr740::testing::runUnderUmockdev(argv))
        return 1;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char *flag, int fallback) {
        return bench::intOption(args, QString::fromLatin1(flag), fallback);
    };
    const qint64 socketBytes = qint64(option("--mb", 2048)) * 1000000;
    const qint64 usbBytes = qint64(option("--usb-mb", 64)) * 1000000;
    const int repeats = std::max(1, option("--repeats", 3));
    const int cap = option("--cap-seconds", 120);

    QJsonObject result;
    const bench::MachineLoad load;
    const StreamRun send =
        median(repeats, [&] { return socketRun("send", "sink", socketBytes, cap); });
    result["socket_mb"] = double(socketBytes) / kMB;
    result["socket_send_rate_mbps"] = send.sendRate;
    result["socket_send_passed"] = send.status == 0;
    const StreamRun loop =
        median(repeats, [&] { return socketRun("loopback", "echo", socketBytes, cap); });
    result["socket_loopback_send_rate_mbps"] = loop.sendRate;
    result["socket_loopback_receive_rate_mbps"] = loop.receiveRate;
    result["socket_loopback_round_trip_median_ms"] = loop.roundTripMedianMs;
    result["socket_loopback_round_trip_p99_ms"] = loop.roundTripP99Ms;
    result["socket_loopback_passed"] = loop.status == 0;
    {
        // The bus before any libusb context that should see it, gone after the last.
        kdr740::testing::FakeUsbBus bus;
        auto &chip = bus.addChip();
        cpu_set_t all;
        sched_getaffinity(0, sizeof all, &all);
        QJsonArray placements;
        for (const bool oneCore : {false, true}) {
            bench::runOn(oneCore ? bench::firstCpu(all) : all);
            std::vector<double> bareRates, bareReadingRates;
            const StreamRun sent = median(repeats, [&] {
                bareRates.push_back(bench::writerAlone(chip, usbBytes, cap, 64 * 1024).rate());
                bareReadingRates.push_back(
                    bench::writerAlone(chip, usbBytes, cap, 64 * 1024, true).rate());
                return usbSend(chip, usbBytes);
            });
            const double bare = bench::percentile(bareRates, 50);
            const double bareReading = bench::percentile(bareReadingRates, 50);
            placements.append(
                QJsonObject{{"cores", oneCore ? "one" : "all"},
                            {"bare_writer_rate_mbps", bare},
                            {"bare_writer_reading_rate_mbps", bareReading},
                            {"send_rate_mbps", sent.sendRate},
                            {"share_of_bare_writer", sent.sendRate / bare},
                            {"share_of_bare_writer_reading", sent.sendRate / bareReading},
                            {"passed", sent.status == 0}});
        }
        bench::runOn(all);
        kdr740::device::DeviceList::instance().resetForTests({});
        result["usb"] = placements;
    }
    result["usb_mb"] = double(usbBytes) / kMB;
    result["repeats"] = repeats;
    const QJsonObject figures = load.result();
    for (auto it = figures.begin(); it != figures.end(); ++it)
        result[it.key()] = it.value();
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}
