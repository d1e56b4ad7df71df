// Drives the real main window against the emulated FT232H of the USB tests (umockdev serving
// the real libftdi/libusb code), its bulk IN streaming the counter pattern as fast as the
// emulation allows, and checks every byte shown. The chip notes how long the window asked it
// for nothing, holding the board back: whether the emulation or the window limits the rate.
// Beside it, the same stream read by a bare libusb reader (the emulation alone) and by our USB
// backend alone, read as the receive worker reads but without the window.
//
//   kdr740-bench-usb [--mb N] [--cap-seconds S]
//
// Runs itself again under umockdev's preload library. Prints one JSON object on one line.
#include "BenchSupport.h"
#include "BoardBytes.h"
#include "FakeFtdi.h"
#include "Ftrecv1.h"
#include "RecvView.h"
#include "UmockdevPreload.h"
#include "UsbEmulation.h"

#include "DeviceList.h"
#include "d2xx.h"
#include "test_main.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sched.h>

namespace {

using bench::kMB;
using bench::nowSeconds;
using bench::Phase;
using kdr740::testing::FakeFtdiChip;

// As the view shows it.
const QString kStartLine = ft_recv::kStartLine + u'\n';

void configureAsASession(FT_HANDLE handle) {
    if (FT_SetBitMode(handle, 0x00, FT_BITMODE_SYNC_FIFO) != FT_OK ||
        FT_SetLatencyTimer(handle, 2) != FT_OK ||
        FT_SetUSBParameters(handle, 0xFFFF, 0x1000) != FT_OK ||
        FT_SetFlowControl(handle, FT_FLOW_RTS_CTS, 0x10, 0x13) != FT_OK ||
        // As the start-up drain leaves it.
        FT_SetUSBParameters(handle, 0x8000, 0) != FT_OK || FT_Purge(handle, FT_PURGE_RX) != FT_OK)
        bench::fatal("the emulated chip refused its configuration");
}

// Our USB backend without the window: the receive worker's loop (the status, then a read of
// what is queued, at most 1 KiB) on this thread, every byte checked.
Phase backendAlone(FakeFtdiChip &chip, qint64 total, int capSeconds) {
    constexpr std::uint32_t kBlock = 1024;
    std::uint32_t count = 0;
    FT_HANDLE handle = nullptr;
    if (FT_CreateDeviceInfoList(&count) != FT_OK ||
        FT_OpenEx(chip.config().serial.c_str(), FT_OPEN_BY_SERIAL_NUMBER, &handle) != FT_OK)
        bench::fatal("the backend cannot open the emulated chip");
    configureAsASession(handle);

    Phase phase;
    bench::Counter expected;
    std::uint8_t got[kBlock], want[kBlock];
    chip.setStream(bench::counterStream(total));
    const double start = nowSeconds();
    while (phase.bytes < total) {
        if (nowSeconds() - start > capSeconds) {
            phase.capped = true;
            break;
        }
        std::uint32_t rx = 0, tx = 0, events = 0, read = 0;
        if (FT_GetStatus(handle, &rx, &tx, &events) != FT_OK)
            bench::fatal("FT_GetStatus failed on the emulated chip");
        if (rx == 0)
            continue;
        if (FT_Read(handle, got, std::min(rx, kBlock), &read) != FT_OK)
            bench::fatal("FT_Read failed on the emulated chip");
        expected.fill(want, read);
        if (phase.mismatch < 0 && std::memcmp(got, want, read) != 0)
            phase.mismatch =
                phase.bytes + (std::mismatch(got, got + read, want).first - std::begin(got));
        phase.bytes += read;
    }
    phase.seconds = nowSeconds() - start;
    chip.setStream({});
    FT_Close(handle);
    return phase;
}

// The real window in a sync FIFO session on the chip; the board starts streaming once the
// start-up drain is over, as its purges would discard the start of the pattern.
Phase windowOnChip(FakeFtdiChip &chip, qint64 total, int capSeconds, QJsonObject &result) {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QFile settings(QStringLiteral("SET.INF"));
    if (!settings.open(QIODevice::WriteOnly))
        bench::fatal("cannot write SET.INF");
    settings.write("[SERIAL]\nNO=" + QByteArray::fromStdString(chip.config().serial) + "\n");
    settings.close();

    auto window = TForm2::create();
    window->show();
    window->activateWindow();
    window->Memo_rcv->setFocus();
    // A record a line.
    window->ComboBox_kaich->setEditText(
        QStringLiteral("0x%1").arg(bench::Counter::kRecordEnd, 2, 16));
    window->RadioButton1->click();
    window->Button_FIFOOpen->click();
    RecvView &view = *window->Memo_rcv;
    if (!bench::waitFor([&] { return view.text() == kStartLine; }, 20000))
        bench::fatal("the session on the emulated chip did not start");

    Phase phase;
    const qint64 base = view.characterCount();
    const auto chars = qint64(bench::Counter::shownChars(0, std::uint64_t(total)));
    double end = 0;
    QEventLoop loop;
    QObject::connect(&view, &RecvView::painted, &loop, [&] {
        if (end == 0 && view.characterCount() - base >= chars) {
            end = nowSeconds();
            loop.quit();
        }
    });
    QTimer::singleShot(capSeconds * 1000, &loop, &QEventLoop::quit);
    const auto threadsBefore = bench::threadCpuSeconds();
    const double cpuBefore = bench::cpuSeconds();
    const auto heldBefore = chip.timeWithoutInRequests();
    const double start = nowSeconds();
    chip.setStream(bench::counterStream(total));
    loop.exec();
    phase.capped = end == 0;
    phase.seconds = (phase.capped ? nowSeconds() : end) - start;
    result["host_held_back_share"] =
        std::chrono::duration<double>(chip.timeWithoutInRequests() - heldBefore).count() /
        phase.seconds;
    result["thread_cpu_percent"] = bench::threadCpuSince(threadsBefore, phase.seconds);
    const double cpuUsed = bench::cpuSeconds() - cpuBefore;
    // Anything repeated would arrive now.
    bench::pause(200);

    const QString text = view.text();
    const QStringView data = QStringView(text).mid(kStartLine.size());
    phase.bytes = data.size() - data.count(u'\n');
    phase.mismatch = bench::firstCounterMismatch(data, 0);
    if (phase.mismatch < 0 && !text.startsWith(kStartLine))
        phase.mismatch = 0;
    if (phase.mismatch < 0 && data.size() != chars)
        phase.mismatch = std::min<qint64>(data.size(), chars);
    result["cpu_ms_per_mb"] = cpuUsed * 1e3 / (double(phase.bytes) / kMB);
    chip.setStream({});
    window->Button_FIFOClose->click();
    return phase;
}

} // namespace

int main(int argc, char **argv) {
    if (!kdr740::testing::runUnderUmockdev(argv))
        return 1;
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const QString &flag, int fallback) {
        return bench::intOption(args, flag, fallback);
    };
    const qint64 total = qint64(option(QStringLiteral("--mb"), 64)) << 20;
    const int cap = option(QStringLiteral("--cap-seconds"), 120);

    QJsonObject result;
    {
        // The bus before any libusb context that should see it, gone after the last.
        kdr740::testing::FakeUsbBus bus;
        FakeFtdiChip &chip = bus.addChip();
        const bench::MachineLoad load;
        // Reading the emulated chip is a ping-pong between the reading thread and umockdev's:
        // on one core neither waits for the other's core to wake up, which on a virtual
        // machine makes it about twice as fast as across cores (when the machine is otherwise
        // idle). The window needs more than one core and runs on all.
        cpu_set_t all;
        sched_getaffinity(0, sizeof all, &all);
        const Phase emulationSpread = bench::emulationAlone(chip, total, cap);
        bench::runOn(bench::firstCpu(all));
        const Phase emulation = bench::emulationAlone(chip, total, cap);
        const Phase backend = backendAlone(chip, total, cap);
        bench::runOn(all);
        const Phase window = windowOnChip(chip, total, cap, result);
        kdr740::device::DeviceList::instance().resetForTests({});

        const QJsonObject figures = load.result();
        for (auto it = figures.begin(); it != figures.end(); ++it)
            result[it.key()] = it.value();
        result["sent_mb"] = double(total) / kMB;
        result["emulation_rate_mbps"] = emulation.rate();
        result["emulation_mb"] = double(emulation.bytes) / kMB;
        result["emulation_capped"] = emulation.capped;
        result["emulation_all_cores_rate_mbps"] = emulationSpread.rate();
        result["backend_rate_mbps"] = backend.rate();
        result["backend_mb"] = double(backend.bytes) / kMB;
        result["backend_capped"] = backend.capped;
        result["backend_pattern_ok"] = backend.mismatch < 0 && !backend.capped;
        result["rate_mbps"] = window.rate();
        result["shown_mb"] = double(window.bytes) / kMB;
        result["seconds"] = window.seconds;
        result["capped"] = window.capped;
        result["checked_bytes"] = double(window.bytes);
        result["pattern_ok"] = window.mismatch < 0 && !window.capped;
        result["first_wrong_char"] = double(window.mismatch);
    }
    result["case"] = QStringLiteral("usb");
    result["view"] = QStringLiteral("ours");
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}
