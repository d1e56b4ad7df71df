// The capture writer fed at full speed, as the receive worker feeds it (1 KiB a pass), from
// this thread: how fast the bytes reach the file, synced, and how much memory that takes
// whatever the capture's length. The file is then read back and every byte checked against the
// counter pattern the feed sent.
//
//   kdr740-bench-capture [--mb N] [--dir FOLDER] [--buffer-kb K]
//     N MiB (default 64) to FOLDER (default: the current one); the file is removed afterwards.
//
// One capture per process, so the peak resident set is that capture's alone. Prints one JSON
// object on one line.
#include "BenchSupport.h"
#include "BoardBytes.h"
#include "CaptureWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using bench::kMB;
constexpr std::size_t kPass = 1024;
constexpr std::size_t kPiece = 64 << 10;

// The process's peak resident set so far.
qint64 peakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// The position of the first byte of `path` that is not the counter pattern, -1 when all are
// and the file holds exactly `length` bytes.
qint64 firstWrongByte(const QString &path, std::uint64_t length) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bench::Counter counter;
    std::vector<std::uint8_t> expected(kPiece);
    std::vector<char> got(kPiece);
    std::uint64_t at = 0;
    for (;;) {
        const qint64 n = file.read(got.data(), qint64(kPiece));
        if (n <= 0)
            break;
        counter.fill(expected.data(), std::size_t(n));
        if (std::memcmp(expected.data(), got.data(), std::size_t(n)) != 0) {
            for (qint64 i = 0; i < n; ++i)
                if (std::uint8_t(got[std::size_t(i)]) != expected[std::size_t(i)])
                    return qint64(at) + i;
        }
        at += std::uint64_t(n);
    }
    return at == length ? -1 : qint64(at);
}

// Feeds `length` bytes of the counter pattern to `take` a pass at a time.
template <typename Take> void feed(std::uint64_t length, Take take) {
    bench::Counter counter;
    std::vector<std::uint8_t> piece(kPiece);
    for (std::uint64_t at = 0; at < length;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(kPiece, length - at));
        counter.fill(piece.data(), n);
        for (std::size_t p = 0; p < n; p += kPass)
            take(piece.data() + p, std::min(kPass, n - p));
        at += n;
    }
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const std::uint64_t length = std::uint64_t(bench::intOption(args, "--mb", 64)) << 20;
    const std::size_t buffer =
        std::size_t(bench::intOption(args, "--buffer-kb",
                                     int(kdr740::CaptureWriter::kDefaultBufferBytes >> 10)))
        << 10;
    const int dirAt = int(args.indexOf(QStringLiteral("--dir")));
    const QString folder =
        dirAt > 0 && dirAt + 1 < args.size() ? args[dirAt + 1] : QDir::currentPath();
    const QString path = QDir(folder).filePath(
        QStringLiteral("capture-bench-%1.bin").arg(QCoreApplication::applicationPid()));

    // What the feed alone costs, to tell it from the writer's share.
    volatile std::uint8_t sink = 0;
    double start = bench::nowSeconds();
    feed(length, [&](const std::uint8_t *bytes, std::size_t n) { sink = sink + bytes[n - 1]; });
    const double feedOnly = bench::nowSeconds() - start;

    const qint64 rssBefore = bench::residentBytes();
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;
    kdr740::CaptureWriter::Options options;
    options.bufferBytes = buffer;
    options.onEnded = [&] {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        endedChanged.notify_all();
    };
    const auto threadsBefore = bench::threadCpuSeconds();
    const bench::MachineLoad load;
    start = bench::nowSeconds();
    auto writer = std::make_unique<kdr740::CaptureWriter>(path, std::move(options));
    feed(length, [&](const std::uint8_t *bytes, std::size_t n) { writer->take(bytes, n); });
    const double fed = bench::nowSeconds();
    writer->stop();
    {
        std::unique_lock lock(mutex);
        endedChanged.wait(lock, [&] { return ended; });
    }
    const double synced = bench::nowSeconds();
    const qint64 rssAfter = bench::residentBytes();
    const qint64 rssPeak = peakResidentBytes();
    const QJsonObject threads = bench::threadCpuSince(threadsBefore, synced - start);
    const bool failed = writer->failure().has_value();
    const std::uint64_t written = writer->bytesWritten();
    const std::uint64_t heldBack = writer->timesHeldBack();
    writer.reset();

    const double checkStart = bench::nowSeconds();
    const qint64 wrong = firstWrongByte(path, length);
    const double checkSeconds = bench::nowSeconds() - checkStart;
    QFile::remove(path);

    QJsonObject result = load.result();
    result["case"] = QStringLiteral("capture");
    result["folder"] = folder;
    result["mb"] = double(length) / kMB;
    result["buffer_kb"] = double(buffer >> 10);
    result["rate_mbps"] = double(length) / kMB / (synced - start);
    result["fed_rate_mbps"] = double(length) / kMB / (fed - start);
    result["sync_ms"] = (synced - fed) * 1e3;
    result["feed_only_mbps"] = double(length) / kMB / feedOnly;
    result["times_held_back"] = double(heldBack);
    result["every_byte_ok"] = !failed && written == length && wrong < 0;
    if (wrong >= 0)
        result["first_wrong_byte"] = double(wrong);
    result["check_mbps"] = double(length) / kMB / checkSeconds;
    result["rss_growth_mb"] = double(rssAfter - rssBefore) / kMB;
    result["rss_peak_mb"] = double(rssPeak) / kMB;
    result["thread_cpu_percent"] = threads;
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return result["every_byte_ok"].toBool() ? 0 : 1;
}
