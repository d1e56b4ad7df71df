// Drives the real main window against a board emulator process (kdr740-bench-feeder) over a
// virtual board's unix socket, and measures the received-data view: how fast received bytes
// reach the screen, how that rate holds up, what memory they cost, what an idle open session
// costs, how long a lone byte takes from the board to the screen, how soon the window answers
// the operator while a flood arrives, and what happens at the view's size limit.
//
//   kdr740-bench-window CASE [--mb N] [--cap-seconds S] [--samples N] [--limit-mchars N]
//                            [--capture-dir FOLDER] [--link-check PATTERN]
//     CASE: text-lines text-endless hex-lines hex-endless idle latency responsive fill
//     --capture-dir: the throughput cases run with a capture to a file in FOLDER, checked
//     byte for byte afterwards and removed.
//     --link-check: the throughput and idle cases with Link Check open on PATTERN (prbs31)
//
// One case per process, so the resident-set growth is that case's alone. Prints one JSON
// object on one line; every case carries the machine's load beside its figures.
#include "BenchSupport.h"
#include "BoardBytes.h"
#include "FileCapture.h"
#include "Ftrecv1.h"
#include "LinkCheckWindow.h"
#include "RecvFormat.h"
#include "RecvView.h"
#include "test_main.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#ifndef KDR740_BENCH_VARIANT
#define KDR740_BENCH_VARIANT "ours"
#endif

namespace {

using bench::kMB;
using bench::nowSeconds;
using bench::pause;
using bench::waitFor;

constexpr qint64 kWindowBytes = 8 << 20;
constexpr char kSerial[] = "BENCH001";
// As the view shows it.
const QString kStartLine = ft_recv::kStartLine + u'\n';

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
    Session(QStringList feederArguments, bool hex,
            const QString &newlineCode = QStringLiteral("0x0a")) {
        const QString socket = dir_.path() + QStringLiteral("/peer.sock");
        qputenv("KDR740_VIRTUAL_DEVICES",
                QByteArray(kSerial) + ",peer=unix:" + QFile::encodeName(socket));
        feeder_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        feeder_.start(QCoreApplication::applicationDirPath() +
                          QStringLiteral("/kdr740-bench-feeder"),
                      QStringList{socket} + feederArguments);
        if (!waitFor([&] { return QFile::exists(socket); }, 5000))
            bench::fatal("the feeder did not listen");

        QDir::setCurrent(dir_.path());
        QFile settings(QStringLiteral("SET.INF"));
        if (!settings.open(QIODevice::WriteOnly))
            bench::fatal("cannot write SET.INF");
        settings.write(QByteArray("[SERIAL]\nNO=") + kSerial + "\n");
        settings.close();

        window_ = TForm2::create();
        window_->show();
        window_->activateWindow();
        window_->Memo_rcv->setFocus();
        window_->CheckBox_hex->setChecked(hex);
        window_->ComboBox_kaich->setEditText(newlineCode);
        window_->RadioButton2->click();
        window_->Button_FIFOOpen->click();
        if (!waitFor([&] { return view().text().endsWith(kStartLine); }, 10000))
            bench::fatal("the session did not start");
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

    TForm2 &window() { return *window_; }
    RecvView &view() { return *window_->Memo_rcv; }
    // Characters shown since the session started.
    qint64 shown() { return view().characterCount() - base_; }
    qint64 feederPid() const { return feeder_.processId(); }

    // Link Check open on `pattern` through the view's context menu entry.
    kdr740::LinkCheckWindow *openLinkCheck(const QString &pattern) {
        for (QAction *action : window_->Memo_rcv->actions())
            if (action->text() == QStringLiteral("Link Check..."))
                action->trigger();
        auto *check = window_->findChild<kdr740::LinkCheckWindow *>();
        if (!check)
            bench::fatal("no Link Check window");
        check->patternBox()->setCurrentText(pattern);
        if (check->patternBox()->currentText() != pattern)
            bench::fatal("no such pattern");
        return check;
    }

    // The board starts once the host writes to it: FIFO SND with one character.
    void go() {
        window_->LabeledEdit_stext->setText(QStringLiteral("g"));
        window_->Button_FIFOExam->click();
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

// Puts the machine's load during the measurement beside its figures.
void addLoad(QJsonObject &result, const bench::MachineLoad &load) {
    const QJsonObject figures = load.result();
    for (auto it = figures.begin(); it != figures.end(); ++it)
        result[it.key()] = it.value();
}

// Whether `path` holds exactly `bytes` bytes of the repeated pattern.
bool capturedIntact(const QString &path, bench::Shape shape, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != bytes)
        return false;
    const auto one = bench::period(shape);
    QByteArray expected;
    while (expected.size() < (1 << 20))
        expected.append(reinterpret_cast<const char *>(one.data()), qsizetype(one.size()));
    for (qint64 at = 0; at < bytes;) {
        const QByteArray got = file.read(expected.size());
        if (got.isEmpty() || got != expected.left(got.size()))
            return false;
        at += got.size();
    }
    return true;
}

QJsonObject throughput(bench::Shape shape, bool hex, qint64 bytes, int capSeconds,
                       const QString &captureDir, const QString &linkCheck) {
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
            cpuAtMark[nextMark++] = bench::cpuSeconds();
    });
    QObject::connect(&view, &RecvView::painted, &loop, [&] {
        ++paints;
        if (end == 0 && session.shown() >= expected) {
            end = nowSeconds();
            cpuAtEnd = bench::cpuSeconds();
            loop.quit();
        }
    });
    QTimer::singleShot(capSeconds * 1000, &loop, &QEventLoop::quit);

    const qint64 rssBefore = bench::residentBytes();
    const auto threadsBefore = bench::threadCpuSeconds();
    const double cpuBefore = bench::cpuSeconds();
    const bench::MachineLoad load({session.feederPid()});
    const QString capturePath = captureDir.isEmpty()
                                    ? QString()
                                    : QDir(captureDir).filePath(QStringLiteral("window-bench.bin"));
    kdr740::FileCapture &capture = *session.window().fileCapture();
    if (!capturePath.isEmpty() && !capture.startTo(capturePath))
        bench::fatal("the capture did not start");
    const double start = nowSeconds();
    kdr740::LinkCheckWindow *check =
        linkCheck.isEmpty() ? nullptr : session.openLinkCheck(linkCheck);
    session.go();
    loop.exec();
    const bool capped = end == 0;
    if (capped)
        end = nowSeconds();
    QJsonObject result;
    addLoad(result, load);
    const qint64 rssAfter = bench::residentBytes();
    if (!capturePath.isEmpty()) {
        capture.stop();
        const bool ended = waitFor([&] { return !capture.busy(); }, 60000);
        result["capture_ok"] = ended && capturedIntact(capturePath, shape, bytes);
        result["capture_mb"] = double(QFileInfo(capturePath).size()) / kMB;
        QFile::remove(capturePath);
    }
    const double cpuUsed = bench::cpuSeconds() - cpuBefore;
    const QJsonObject threadShares = bench::threadCpuSince(threadsBefore, end - start);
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
    if (check) {
        // The check saw every byte the view showed.
        check->refresh();
        result["link_check"] = linkCheck;
        // Shown in groups of three digits.
        result["link_check_bytes"] =
            check->field(QStringLiteral("bytes"))->text().remove(u' ').toDouble();
        result["link_check_locked"] =
            !check->field(QStringLiteral("lock_offset"))->text().startsWith(u'n');
        result["link_check_every_byte"] = result["link_check_bytes"].toDouble() == double(bytes);
    }
    return result;
}

QJsonObject idle(const QString &linkCheck) {
    Session session({QStringLiteral("flood"), QStringLiteral("0"), QStringLiteral("lines")}, false);
    if (!linkCheck.isEmpty())
        session.openLinkCheck(linkCheck);
    pause(1000);
    const auto threadsBefore = bench::threadCpuSeconds();
    const double cpu0 = bench::cpuSeconds();
    const bench::MachineLoad load({session.feederPid()});
    const double wall0 = nowSeconds();
    pause(5000);
    QJsonObject result;
    addLoad(result, load);
    result["thread_cpu_percent"] = bench::threadCpuSince(threadsBefore, nowSeconds() - wall0);
    result["idle_cpu_fraction"] = (bench::cpuSeconds() - cpu0) / (nowSeconds() - wall0);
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
    const bench::MachineLoad load({session.feederPid()});
    session.go();
    if (!waitFor([&] { return !paints.empty() && paints.back().chars >= chars.back(); },
                 kSamples * kIntervalMs + 20000, 5))
        bench::fatal("the trickle did not arrive");
    QJsonObject result;
    addLoad(result, load);
    if (!waitFor([&] { return QFile::exists(stampsFile); }, 10000))
        bench::fatal("the feeder wrote no time stamps");
    QFile file(stampsFile);
    file.open(QIODevice::ReadOnly);
    std::vector<double> delays;
    for (int i = 0; i < kSamples; ++i) {
        const double sent = file.readLine().trimmed().toLongLong() * 1e-9;
        delays.push_back(timeOf(paints, chars[std::size_t(i) + 1]) - sent);
    }
    std::sort(delays.begin(), delays.end());
    result["samples"] = kSamples;
    result["latency_median_ms"] = delays[delays.size() / 2] * 1e3;
    result["latency_p99_ms"] = delays[std::size_t(kSamples * 99 / 100) - 1] * 1e3;
    result["latency_max_ms"] = delays.back() * 1e3;
    return result;
}

// Times the operator's input while a flood arrives: each sample posts an input event as the
// window system would deliver it (through the event queue, behind whatever is already
// waiting), notes when it was posted, and ends as the first paint of its widget that shows
// the input's effect begins (a check box or a line edit paints in microseconds). One sample is
// in flight at a time.
class InputProbe : public QObject {
public:
    struct Kind {
        QWidget *widget = nullptr;
        std::vector<double> delays; // seconds
        int timeouts = 0;
    };

    // Posts `input` to `kind`'s widget now; `shows` tells whether the widget's state has the
    // effect, `done` runs once it was painted (or the sample timed out).
    void start(Kind &kind, const std::function<void()> &input, std::function<bool()> shows,
               std::function<void()> done) {
        kind_ = &kind;
        shows_ = std::move(shows);
        done_ = std::move(done);
        kind.widget->installEventFilter(this);
        QTimer::singleShot(kSampleTimeoutMs, this, [this, serial = ++serial_] {
            if (serial == serial_ && kind_) {
                ++kind_->timeouts;
                finish();
            }
        });
        postedAt_ = nowSeconds();
        input();
    }

    static constexpr int kSampleTimeoutMs = 5000;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Painting is under way: note the time and leave everything else for later.
        if (kind_ && watched == kind_->widget && event->type() == QEvent::Paint && shows_())
            finish();
        return false;
    }

private:
    void finish() {
        kind_->delays.push_back(nowSeconds() - postedAt_);
        kind_->widget->removeEventFilter(this);
        kind_ = nullptr;
        QTimer::singleShot(0, this, std::exchange(done_, {}));
    }

    Kind *kind_ = nullptr;
    std::function<bool()> shows_;
    std::function<void()> done_;
    double postedAt_ = 0;
    int serial_ = 0;
};

QJsonObject delayFigures(const char *prefix, InputProbe::Kind &kind) {
    QJsonObject figures;
    const QString p = QString::fromLatin1(prefix);
    figures[p + "_samples"] = int(kind.delays.size());
    figures[p + "_timeouts"] = kind.timeouts;
    figures[p + "_p50_ms"] = bench::percentile(kind.delays, 50) * 1e3;
    figures[p + "_p99_ms"] = bench::percentile(kind.delays, 99) * 1e3;
    figures[p + "_max_ms"] = bench::percentile(kind.delays, 100) * 1e3;
    return figures;
}

// While text floods in, alternates a key press in the send-text field with a click on HEX,
// each 20-50 ms after the last was painted. The view is cleared now and then between samples,
// as an operator would, so a long run stays within memory.
QJsonObject responsiveness(int samplesPerKind, int capSeconds) {
    constexpr qint64 kEndless = qint64(1) << 50;
    constexpr qint64 kClearAt = qint64(128) << 20;
    Session session({QStringLiteral("flood"), QString::number(kEndless), QStringLiteral("lines")},
                    false);
    TForm2 &w = session.window();
    RecvView &view = session.view();
    QLineEdit &edit = *w.LabeledEdit_stext;
    QCheckBox &hex = *w.CheckBox_hex;

    // Bytes shown, from the characters each pass added in the mode it was shown in.
    double shownBytes = 0;
    qint64 lastCount = view.characterCount();
    QObject connections; // ends them before the session closes
    QObject::connect(&view, &RecvView::refreshed, &connections, [&] {
        const qint64 count = view.characterCount();
        if (count > lastCount)
            shownBytes += double(count - lastCount) / (hex.isChecked() ? 3 : 1);
        lastCount = count;
    });

    session.go();
    edit.clear();
    edit.setFocus();
    if (!waitFor([&] { return shownBytes > 4 << 20; }, 20000))
        bench::fatal("the flood did not arrive");

    InputProbe probe;
    InputProbe::Kind keys, clicks;
    keys.widget = &edit;
    clicks.widget = &hex;
    std::mt19937 random(740);
    std::uniform_int_distribution<int> interval(20, 50);
    int clears = 0;
    int taken = 0;
    QEventLoop loop;
    const bench::MachineLoad load({session.feederPid()});
    const double start = nowSeconds();
    const double bytesAtStart = shownBytes;

    std::function<void()> next = [&] {
        if (taken == 2 * samplesPerKind || nowSeconds() - start > capSeconds) {
            loop.quit();
            return;
        }
        if (view.characterCount() > kClearAt) {
            lastCount = 0;
            w.Button_MemoClear->click();
            ++clears;
        }
        auto later = [&] { QTimer::singleShot(interval(random), &loop, next); };
        if (taken++ % 2 == 0) {
            if (edit.text().size() >= 40)
                edit.clear();
            const QChar letter(u'a' + taken / 2 % 26);
            const QString expected = edit.text() + letter;
            probe.start(
                keys,
                [&, letter] {
                    const auto key = Qt::Key(Qt::Key_A + (letter.unicode() - u'a'));
                    QCoreApplication::postEvent(
                        &edit, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, letter));
                    QCoreApplication::postEvent(
                        &edit, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, letter));
                },
                [&, expected] { return edit.text() == expected; }, later);
        } else {
            const bool ticked = !hex.isChecked();
            probe.start(
                clicks,
                [&] {
                    const QPointF at = QRectF(hex.rect()).center();
                    const QPointF global = hex.mapToGlobal(at);
                    QCoreApplication::postEvent(
                        &hex, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                              Qt::LeftButton, Qt::NoModifier));
                    QCoreApplication::postEvent(
                        &hex, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                              Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
                },
                [&, ticked] { return hex.isChecked() == ticked; }, later);
        }
    };
    QTimer::singleShot(interval(random), &loop, next);
    loop.exec();
    const double seconds = nowSeconds() - start;

    QJsonObject result;
    addLoad(result, load);
    for (const QJsonObject &figures : {delayFigures("key", keys), delayFigures("hex", clicks)})
        for (auto it = figures.begin(); it != figures.end(); ++it)
            result[it.key()] = it.value();
    result["capped"] = taken < 2 * samplesPerKind;
    result["seconds"] = seconds;
    result["flood_rate_mbps"] = (shownBytes - bytesAtStart) / seconds / kMB;
    result["clears"] = clears;
    return result;
}

// The counter pattern's bytes that `text`, the view's whole text when reception paused, shows
// between the start line and the notice of a full view; -1 when the notice does not end it.
qint64 dataBeforeNotice(const QString &text, QStringView &data) {
    const QString &notice = TForm2::kReceptionPausedLine;
    qsizetype at = -1;
    for (const QString &end : {notice, notice + u'\n'})
        if (text.endsWith(end))
            at = text.size() - end.size();
    if (at < 0)
        return -1;
    // The notice starts a line of its own: after the data's last line break, or after one
    // added for it when the data stopped within a record.
    data = QStringView(text).first(at).mid(std::min(kStartLine.size(), at));
    const QChar recordEnd(bench::Counter::kRecordEnd);
    if (data.endsWith(u'\n') && !(data.size() >= 2 && data[data.size() - 2] == recordEnd))
        data.chop(1);
    return data.size() - data.count(u'\n');
}

// Streams the counter pattern, a record a line, until the view's limit holds reception back,
// checks that it stays held, presses Memo Clear and streams on: what is shown before and after
// must be the pattern without a gap or a repeat, and resident memory stays near what the
// limit's characters need.
QJsonObject fill(qint64 limit, int capSeconds) {
    const qint64 total = limit + limit / 2;
    Session session({QStringLiteral("count"), QString::number(total)}, false,
                    QStringLiteral("0x%1").arg(bench::Counter::kRecordEnd, 2, 16));
    TForm2 &w = session.window();
    RecvView &view = session.view();
    w.setRecvViewLimit(limit);

    double lastPass = 0;
    QObject connections; // ends them before the session closes
    QObject::connect(&view, &RecvView::refreshed, &connections, [&] { lastPass = nowSeconds(); });
    // Sampled at every poll, never while a copy of the text is held.
    qint64 rssPeak = 0;
    auto sampleRss = [&] { rssPeak = std::max(rssPeak, bench::residentBytes()); };

    QJsonObject result;
    QStringList faults;
    const qint64 rssBefore = bench::residentBytes();
    const bench::MachineLoad load({session.feederPid()});
    const double start = nowSeconds();
    session.go();

    // Held back: the view at its limit, no longer growing, the notice its last line.
    qint64 last = -1;
    qint64 before = 0; // bytes shown before the pause
    const bool paused = waitFor(
        [&] {
            sampleRss();
            const qint64 count = view.characterCount();
            const bool still = count == last && count >= limit;
            last = count;
            if (!still)
                return false;
            const QString text = view.text();
            QStringView data;
            before = dataBeforeNotice(text, data);
            if (before < 0)
                return false;
            if (!text.startsWith(kStartLine))
                faults << QStringLiteral("the start line is missing");
            const qint64 wrong = bench::firstCounterMismatch(data, 0);
            if (wrong >= 0)
                faults << QStringLiteral("before the pause, character %1 is wrong").arg(wrong);
            return true;
        },
        capSeconds * 1000, 10);
    if (!paused)
        before = 0;
    const double fillSeconds = lastPass - start;
    const qint64 rssAtPause = rssPeak;
    if (!paused)
        faults << QStringLiteral("reception never paused");

    // Held: nothing more arrives while the view is full.
    pause(500);
    const bool held = view.characterCount() == last;
    if (paused && !held)
        faults << QStringLiteral("the view grew while paused");

    w.Button_MemoClear->click();
    const qint64 rssAfterClear = bench::residentBytes();
    const auto after = qint64(bench::Counter::shownChars(std::uint64_t(before), total));
    const bool resumed = paused && waitFor(
                                       [&] {
                                           sampleRss();
                                           return view.characterCount() >= after;
                                       },
                                       capSeconds * 1000, 10);
    // Anything repeated would arrive now.
    pause(200);
    sampleRss();
    if (paused && !resumed)
        faults << QStringLiteral("after Memo Clear only %1 of %2 characters arrived")
                      .arg(view.characterCount())
                      .arg(after);
    if (resumed) {
        const QString text = view.text();
        if (text.size() != after)
            faults << QStringLiteral("after Memo Clear %1 characters, not %2")
                          .arg(text.size())
                          .arg(after);
        const qint64 wrong = bench::firstCounterMismatch(text, std::uint64_t(before));
        if (wrong >= 0)
            faults << QStringLiteral("after Memo Clear, character %1 is wrong").arg(wrong);
    }
    addLoad(result, load);

    result["limit_chars"] = double(limit);
    result["sent_mb"] = double(total) / kMB;
    result["shown_before_pause"] = double(before);
    result["fill_seconds"] = fillSeconds;
    result["fill_rate_mbps"] = double(before) / fillSeconds / kMB;
    result["held"] = paused && held;
    result["continuity_ok"] = faults.isEmpty();
    if (!faults.isEmpty())
        result["faults"] = faults.join(QStringLiteral("; "));
    result["rss_growth_at_pause_mb"] = double(rssAtPause - rssBefore) / kMB;
    result["rss_growth_after_clear_mb"] = double(rssAfterClear - rssBefore) / kMB;
    result["rss_growth_peak_mb"] = double(rssPeak - rssBefore) / kMB;
    result["rss_bytes_per_limit_char"] = double(rssPeak - rssBefore) / double(limit);
    result["seconds"] = nowSeconds() - start;
    return result;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: %s CASE [--mb N] [--cap-seconds S] [--samples N] "
                     "[--limit-mchars N]\n",
                     argv[0]);
        return 2;
    }
    const QString name = args[1];
    auto option = [&](const QString &flag, int fallback) {
        return bench::intOption(args, flag, fallback);
    };
    const qint64 bytes = qint64(option(QStringLiteral("--mb"), 64)) << 20;
    const int cap = option(QStringLiteral("--cap-seconds"), 300);

    const qsizetype at = args.indexOf(QStringLiteral("--link-check"));
    const QString linkCheck = at > 0 && at + 1 < args.size() ? args[at + 1] : QString();
    QJsonObject result;
    QString caseName = name;
    if (name == QLatin1String("idle")) {
        result = idle(linkCheck);
    } else if (name == QLatin1String("latency")) {
        result = latency();
    } else if (name == QLatin1String("responsive")) {
        result = responsiveness(option(QStringLiteral("--samples"), 200), cap);
    } else if (name == QLatin1String("fill")) {
        result = fill(qint64(option(QStringLiteral("--limit-mchars"), 64)) << 20, cap);
    } else {
        const QStringList parts = name.split(u'-');
        bench::Shape shape{};
        if (parts.size() != 2 ||
            (parts[0] != QLatin1String("text") && parts[0] != QLatin1String("hex")) ||
            !bench::parseShape(parts[1].toStdString(), shape)) {
            std::fprintf(stderr, "bench: unknown case %s\n", qPrintable(name));
            return 2;
        }
        const qsizetype dirAt = args.indexOf(QStringLiteral("--capture-dir"));
        const QString captureDir =
            dirAt > 0 && dirAt + 1 < args.size() ? args[dirAt + 1] : QString();
        result =
            throughput(shape, parts[0] == QLatin1String("hex"), bytes, cap, captureDir, linkCheck);
        if (!linkCheck.isEmpty() && !captureDir.isEmpty())
            caseName += QStringLiteral("+check+capture");
    }
    result["case"] = caseName;
    result["view"] = QStringLiteral(KDR740_BENCH_VARIANT);
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}
