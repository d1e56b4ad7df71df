// kdr740-fifo check at full speed, every byte checked:
// - the real program against a socket peer: a separate feeder process streaming prbs15 as
//   fast as the socket takes it;
// - the same command in this process on the emulated FT232H of the USB tests, beside a bare
//   libusb reader of the same emulation in the same run, on the same cores.
//
//   kdr740-bench-cli [--mb N] [--usb-mb N] [--repeats N] [--cap-seconds S]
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

struct CheckRun {
    double rate = 0; // average_rate, MB/s
    qint64 bytes = 0;
    qint64 checked = 0;
    qint64 errors = -1;
    int status = -1;
    bool everyByteChecked() const { return status == 0 && checked == bytes && errors == 0; }
};

CheckRun fromJson(const QByteArray &text, int status) {
    const QJsonObject json = QJsonDocument::fromJson(text).object();
    const QJsonObject figures = json.value(u"figures").toObject();
    CheckRun run;
    run.status = status;
    run.rate = figures.value(u"average_rate").toDouble();
    run.bytes = figures.value(u"bytes").toInteger();
    run.checked = figures.value(u"checked").toInteger();
    run.errors = figures.value(u"errors").toInteger(-1);
    return run;
}

// The real program on a virtual board whose peer is the feeder.
CheckRun socketCheck(qint64 bytes, int capSeconds) {
    const bench::CommandOutput run =
        bench::runAgainstFeeder({"stream", "prbs15"},
                                {"check", "-s", "BENCH1", "--pattern", "prbs15", "--bytes",
                                 QString::number(bytes), "--json"},
                                capSeconds);
    return fromJson(run.out, run.status);
}

// The command in this process on the emulated chip, which streams counter8 for ever.
CheckRun usbCheck(kdr740::testing::FakeFtdiChip &chip, qint64 bytes) {
    chip.setStream([next = std::uint8_t{0}](std::uint8_t *out, std::size_t max) mutable {
        for (std::size_t i = 0; i < max; ++i)
            out[i] = next++;
        return max;
    });
    const bench::CommandOutput run =
        bench::runHere({"check", "-s", QString::fromStdString(chip.config().serial), "--pattern",
                        "counter8", "--bytes", QString::number(bytes), "--json"});
    chip.setStream({});
    return fromJson(run.out, run.status);
}

template <typename Run> CheckRun median(int repeats, Run run) {
    return bench::medianRun(
        repeats, run, [](const CheckRun &r) { return r.rate; },
        [](const CheckRun &r) { return r.everyByteChecked(); });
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
    const CheckRun socket = median(repeats, [&] { return socketCheck(socketBytes, cap); });
    result["socket_mb"] = double(socketBytes) / kMB;
    result["socket_rate_mbps"] = socket.rate;
    result["socket_every_byte_checked"] = socket.everyByteChecked();
    {
        // The bus before any libusb context that should see it, gone after the last.
        kdr740::testing::FakeUsbBus bus;
        auto &chip = bus.addChip();
        cpu_set_t all;
        sched_getaffinity(0, sizeof all, &all);
        QJsonArray placements;
        for (const bool oneCore : {false, true}) {
            bench::runOn(oneCore ? bench::firstCpu(all) : all);
            // The bare reader just before each run of the command, so that both see the same
            // machine; the medians of each are compared.
            std::vector<double> bareRates;
            const CheckRun check = median(repeats, [&] {
                bareRates.push_back(bench::emulationAlone(chip, usbBytes, cap).rate());
                return usbCheck(chip, usbBytes);
            });
            const double bare = bench::percentile(bareRates, 50);
            placements.append(QJsonObject{{"cores", oneCore ? "one" : "all"},
                                          {"bare_reader_rate_mbps", bare},
                                          {"check_rate_mbps", check.rate},
                                          {"share_of_bare_reader", check.rate / bare},
                                          {"every_byte_checked", check.everyByteChecked()}});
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
