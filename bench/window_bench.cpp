// Drives the real main window against a board emulator process (kdr740-bench-feeder) over a
// virtual board's unix socket, and measures the received-data view: how fast received bytes
// reach the screen, how that rate holds up, what memory they cost, what an idle open session
// costs, and how long a lone byte takes from the board to the screen.
//
//   kdr740-bench-window CASE [--mb N] [--cap-seconds S]
//     CASE: text-lines text-endless hex-lines hex-endless idle latency
//
// One case per process, so the resident-set growth is that case's alone. Prints one JSON
// object on one line.
#include "Pattern.h"
#include "RecvFormat.h"
#include "RecvView.h"
#include "test_main.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#ifndef KDR740_BENCH_VARIANT
#define KDR740_BENCH_VARIANT "ours"
#endif

namespace {

constexpr double kMB = 1e6;
constexpr qint64 kWindowBytes = 8 << 20;
constexpr char kSerial[] = "BENCH001";
const QString kStartLine = QStringLiteral("Start recive thred..\n");

double nowSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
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

// CPU seconds of each thread of this process, by thread name.
QMap<QString, double> threadCpuSeconds() {
    QMap<QString, double> byName;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "tid (name) state ..." where the name may hold spaces; utime and stime are the
        // 12th and 13th fields after it.
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (open < 0 || close < 0 || rest.size() < 13)
            continue;
        QString name = QString::fromLatin1(line.mid(open + 1, close - open - 1));
        // Unnamed threads (the virtual board's socket reader among them) carry the
        // program's name.
        if (tid == QString::number(getpid()))
            name = QStringLiteral("ui");
        else if (QFileInfo(QCoreApplication::applicationFilePath()).fileName().startsWith(name))
            name = QStringLiteral("unnamed");
        byName[name] += (rest[11].toDouble() + rest[12].toDouble()) / tick;
    }
    return byName;
}

QJsonObject threadCpuSince(const QMap<QString, double> &before, double seconds) {
    QJsonObject shares;
    const QMap<QString, double> after = threadCpuSeconds();
    for (auto it = after.begin(); it != after.end(); ++it) {
        const double used = it.value() - before.value(it.key());
        if (used > 0)
            shares[it.key()] = std::round(used / seconds * 1000) / 10;
    }
    return shares;
}

double loadAverage() {
    double load = 0;
    return getloadavg(&load, 1) == 1 ? load : -1;
}

// Runs the event loop until `done` holds, checked every `pollMs`; false on timeout.
bool waitFor(const std::function<bool()> &done, int timeoutMs, int pollMs = 10) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        pause(pollMs);
    }
    return true;
}

// Characters the view shows for the first `count` bytes of the repeated pattern.
std::vector<qint64> shownCharsByBytes(bench::Shape shape, bool hex, qint64 count) {
    const auto one = bench::period(shape);
    std::vector<qint64> chars(std::size_t(count) + 1, 0);
    for (qint64 i = 0; i < count; ++i) {
        QString piece;
        formatReceived(piece, &one[std::size_t(i % bench::kPeriod)], 1, hex, 0x0A);
        chars[std::size_t(i) + 1] = chars[std::size_t(i)] + piece.size();
    }
    return chars;
}

// The feeder, a virtual board on its socket, and the window with a session open on it.
class Session {
public:
    Session(QStringList feederArguments, bool hex) {
        const QString socket = dir_.path() + QStringLiteral("/peer.sock");
        qputenv("KDR740_VIRTUAL_DEVICES",
                QByteArray(kSerial) + ",peer=unix:" + QFile::encodeName(socket));
        feeder_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        feeder_.start(QCoreApplication::applicationDirPath() +
                          QStringLiteral("/kdr740-bench-feeder"),
                      QStringList{socket} + feederArguments);
        if (!waitFor([&] { return QFile::exists(socket); }, 5000))
            fatal("the feeder did not listen");

        QDir::setCurrent(dir_.path());
        QFile settings(QStringLiteral("SET.INF"));
        if (!settings.open(QIODevice::WriteOnly))
            fatal("cannot write SET.INF");
        settings.write(QByteArray("[SERIAL]\nNO=") + kSerial + "\n");
        settings.close();

        window_ = TForm2::create();
        window_->show();
        window_->activateWindow();
        window_->Memo_rcv->setFocus();
        window_->CheckBox_hex->setChecked(hex);
        window_->ComboBox_kaich->setEditText(QStringLiteral("0x0a"));
        window_->RadioButton2->click();
        window_->Button_FIFOOpen->click();
        if (!waitFor([&] { return view().text().endsWith(kStartLine); }, 10000))
            fatal("the session did not start");
        base_ = view().characterCount();
    }

    ~Session() {
        window_->Button_FIFOClose->click();
        window_.reset();
        if (!feeder_.waitForFinished(5000)) {
            feeder_.kill();
            feeder_.waitForFinished(5000);
        }
    }

    RecvView &view() { return *window_->Memo_rcv; }
    // Characters shown since the session started.
    qint64 shown() { return view().characterCount() - base_; }
    QString dir() const { return dir_.path(); }

    // The board starts once the host writes to it: FIFO SND with one character.
    void go() {
        window_->LabeledEdit_stext->setText(QStringLiteral("g"));
        window_->Button_FIFOExam->click();
    }

    [[noreturn]] static void fatal(const char *why) {
        std::fprintf(stderr, "bench: %s\n", why);
        std::exit(1);
    }

private:
    QTemporaryDir dir_;
    QProcess feeder_;
    std::unique_ptr<TForm2> window_;
    qint64 base_ = 0;
};

struct Sample {
    double at;
    qint64 chars;
};

// The time at which `chars` characters were first shown.
double timeOf(const std::vector<Sample> &samples, qint64 chars) {
    const auto found = std::lower_bound(samples.begin(), samples.end(), chars,
                                        [](const Sample &s, qint64 c) { return s.chars < c; });
    return found == samples.end() ? samples.back().at : found->at;
}

QJsonObject throughput(bench::Shape shape, bool hex, qint64 bytes, int capSeconds) {
    const qint64 periodChars = shownCharsByBytes(shape, hex, bench::kPeriod).back();
    const qint64 expected = bytes / bench::kPeriod * periodChars;
    auto charsToBytes = [&](qint64 chars) { return double(chars) * bench::kPeriod / periodChars; };

    Session session(
        {QStringLiteral("flood"), QString::number(bytes),
         shape == bench::Shape::Lines ? QStringLiteral("lines") : QStringLiteral("endless")},
        hex);
    RecvView &view = session.view();
    std::vector<Sample> samples;
    samples.reserve(std::size_t(bytes / 1024 + 16));
    qint64 paints = 0;
    double end = 0;
    // CPU of the whole process where the first window ends and the last begins: the cost of
    // showing a MB, which other load on the machine does not change as it changes the rate.
    const double plannedWindow = std::min<double>(kWindowBytes, double(bytes) / 4);
    const qint64 marks[] = {qint64(plannedWindow / bench::kPeriod * periodChars),
                            expected - qint64(plannedWindow / bench::kPeriod * periodChars)};
    double cpuAtMark[] = {-1, -1};
    double cpuAtEnd = -1;
    std::size_t nextMark = 0;
    QEventLoop loop;
    // The loop is the context: the connections end with it, before the session closes.
    QObject::connect(&view, &RecvView::refreshed, &loop, [&] {
        samples.push_back({nowSeconds(), session.shown()});
        if (nextMark < std::size(marks) && samples.back().chars >= marks[nextMark])
            cpuAtMark[nextMark++] = cpuSeconds();
    });
    QObject::connect(&view, &RecvView::painted, &loop, [&] {
        ++paints;
        if (end == 0 && session.shown() >= expected) {
            end = nowSeconds();
            cpuAtEnd = cpuSeconds();
            loop.quit();
        }
    });
    QTimer::singleShot(capSeconds * 1000, &loop, &QEventLoop::quit);

    const qint64 rssBefore = residentBytes();
    const auto threadsBefore = threadCpuSeconds();
    const double cpuBefore = cpuSeconds();
    const double start = nowSeconds();
    session.go();
    loop.exec();
    const bool capped = end == 0;
    if (capped)
        end = nowSeconds();
    const qint64 rssAfter = residentBytes();
    const double cpuUsed = cpuSeconds() - cpuBefore;
    const QJsonObject threadShares = threadCpuSince(threadsBefore, end - start);
    const qint64 shownChars = session.shown();
    const double shownBytes = charsToBytes(shownChars);

    // Rates over the first and the last stretch of what was shown: 8 MiB each, or a quarter
    // of it when a capped run showed less than 32 MiB.
    const double window = std::min<double>(kWindowBytes, shownBytes / 4);
    const qint64 windowChars = qint64(window / bench::kPeriod * periodChars);
    const double firstEnd = timeOf(samples, windowChars);
    const double lastStart = timeOf(samples, shownChars - windowChars);
    const double firstRate = window / (firstEnd - start) / kMB;
    const double lastRate = window / (end - lastStart) / kMB;

    // The rate of every 8 MiB shown, to see where a run slows down.
    QJsonArray segments;
    for (double from = 0; from + kWindowBytes <= shownBytes; from += kWindowBytes) {
        auto charsAt = [&](double b) { return qint64(b / bench::kPeriod * periodChars); };
        const double t0 = from == 0 ? start : timeOf(samples, charsAt(from));
        const double t1 = timeOf(samples, charsAt(from + kWindowBytes));
        segments.append(std::round(kWindowBytes / (t1 - t0) / kMB * 10) / 10);
    }

    QJsonObject result;
    result["segment_rates_mbps"] = segments;
    result["sent_mb"] = double(bytes) / kMB;
    result["shown_mb"] = shownBytes / kMB;
    result["shown_chars"] = double(shownChars);
    result["seconds"] = end - start;
    result["capped"] = capped;
    result["rate_mbps"] = shownBytes / (end - start) / kMB;
    result["window_mb"] = window / kMB;
    result["first_rate_mbps"] = firstRate;
    result["last_rate_mbps"] = lastRate;
    result["last_over_first"] = lastRate / firstRate;
    result["rss_growth_mb"] = double(rssAfter - rssBefore) / kMB;
    result["rss_per_mb_received"] =
        double(rssAfter - rssBefore) / (shownBytes > 0 ? shownBytes : 1);
    result["rss_bytes_per_char"] =
        double(rssAfter - rssBefore) / double(std::max<qint64>(1, shownChars));
    result["paints_per_second"] = double(paints) / (end - start);
    // CPU per MB received: what a run costs whatever else the machine is doing.
    result["cpu_ms_per_mb"] = cpuUsed * 1e3 / (shownBytes / kMB);
    if (cpuAtEnd >= 0 && cpuAtMark[1] >= 0) {
        const double first = (cpuAtMark[0] - cpuBefore) * 1e3 / (plannedWindow / kMB);
        const double last = (cpuAtEnd - cpuAtMark[1]) * 1e3 / (plannedWindow / kMB);
        result["cpu_ms_per_mb_first"] = first;
        result["cpu_ms_per_mb_last"] = last;
    }
    result["thread_cpu_percent"] = threadShares;
    result["load_average"] = loadAverage();
    return result;
}

QJsonObject idle() {
    Session session({QStringLiteral("flood"), QStringLiteral("0"), QStringLiteral("lines")}, false);
    pause(1000);
    const auto threadsBefore = threadCpuSeconds();
    const double cpu0 = cpuSeconds();
    const double wall0 = nowSeconds();
    pause(5000);
    QJsonObject result;
    result["thread_cpu_percent"] = threadCpuSince(threadsBefore, nowSeconds() - wall0);
    result["idle_cpu_fraction"] = (cpuSeconds() - cpu0) / (nowSeconds() - wall0);
    result["seconds"] = nowSeconds() - wall0;
    return result;
}

QJsonObject latency() {
    constexpr int kSamples = 200;
    constexpr int kIntervalMs = 20;
    const auto chars = shownCharsByBytes(bench::Shape::Lines, false, kSamples);
    QTemporaryDir stampsDir;
    const QString stampsFile = stampsDir.path() + QStringLiteral("/stamps");
    Session session({QStringLiteral("trickle"), QString::number(kSamples),
                     QString::number(kIntervalMs), stampsFile, QStringLiteral("lines")},
                    false);
    RecvView &view = session.view();
    std::vector<Sample> paints;
    QObject connections; // ends them before the session closes
    QObject::connect(&view, &RecvView::painted, &connections, [&] {
        paints.push_back({nowSeconds(), session.shown()});
    });
    session.go();
    if (!waitFor([&] { return !paints.empty() && paints.back().chars >= chars.back(); },
                 kSamples * kIntervalMs + 20000, 5))
        Session::fatal("the trickle did not arrive");
    if (!waitFor([&] { return QFile::exists(stampsFile); }, 10000))
        Session::fatal("the feeder wrote no time stamps");
    QFile file(stampsFile);
    file.open(QIODevice::ReadOnly);
    std::vector<double> delays;
    for (int i = 0; i < kSamples; ++i) {
        const double sent = file.readLine().trimmed().toLongLong() * 1e-9;
        delays.push_back(timeOf(paints, chars[std::size_t(i) + 1]) - sent);
    }
    std::sort(delays.begin(), delays.end());
    QJsonObject result;
    result["samples"] = kSamples;
    result["latency_median_ms"] = delays[delays.size() / 2] * 1e3;
    result["latency_p99_ms"] = delays[std::size_t(kSamples * 99 / 100) - 1] * 1e3;
    result["latency_max_ms"] = delays.back() * 1e3;
    return result;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s CASE [--mb N] [--cap-seconds S]\n", argv[0]);
        return 2;
    }
    const QString name = args[1];
    auto option = [&](const QString &flag, int fallback) {
        const qsizetype at = args.indexOf(flag);
        return at > 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
    };
    const qint64 bytes = qint64(option(QStringLiteral("--mb"), 64)) << 20;
    const int cap = option(QStringLiteral("--cap-seconds"), 300);

    QJsonObject result;
    if (name == QLatin1String("idle")) {
        result = idle();
    } else if (name == QLatin1String("latency")) {
        result = latency();
    } else {
        const QStringList parts = name.split(u'-');
        bench::Shape shape{};
        if (parts.size() != 2 ||
            (parts[0] != QLatin1String("text") && parts[0] != QLatin1String("hex")) ||
            !bench::parseShape(parts[1].toStdString(), shape)) {
            std::fprintf(stderr, "bench: unknown case %s\n", qPrintable(name));
            return 2;
        }
        result = throughput(shape, parts[0] == QLatin1String("hex"), bytes, cap);
    }
    result["case"] = name;
    result["view"] = QStringLiteral(KDR740_BENCH_VARIANT);
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}
