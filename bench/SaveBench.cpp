// Save As of a large received-data view in the real window while a virtual board keeps
// sending: how long freezing the text holds the UI thread, how fast the file is written, the
// longest stall of the UI thread's event loop, and the reception rate with and without a save
// under way.
//
//   kdr740-bench-save [--mb N] [--dir FOLDER]
//     N MiB of text in the view before the save (default 256); the file goes to FOLDER
//     (default: a scratch folder beside the current one), and is removed afterwards.
//
// Prints one JSON object on one line.
#include "BenchSupport.h"
#include "BoardBytes.h"
#include "Ftrecv1.h"
#include "RecvView.h"
#include "ViewSaver.h"
#include "test_main.h"
#include "virtual/VirtualBoards.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr char kSerial[] = "BENCHSAVE";
constexpr qint64 kMiB = 1 << 20;
constexpr double kMB = 1e6;
constexpr int kRateWindowMs = 2000;
// As the view shows it.
const QString kStartLine = ft_recv::kStartLine + u'\n';

bool runUntil(const std::function<bool()> &condition, int capMs) {
    return bench::waitFor(condition, capMs, 5);
}

// The longest gap between the ticks of a 1 ms timer on the UI thread.
class StallMeter {
public:
    StallMeter() {
        QObject::connect(&tick_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, clock_.restart()); });
        tick_.setTimerType(Qt::PreciseTimer);
    }
    void start() {
        longest_ = 0;
        clock_.start();
        tick_.start(1);
    }
    qint64 stopMs() {
        tick_.stop();
        return longest_;
    }

private:
    QTimer tick_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

// The board sends lines as fast as they are taken, keeping a few MiB queued; bounded in time.
class Feeder {
public:
    explicit Feeder(kdr740::device::VirtualBoard &board)
        : thread_([this, &board] {
              std::vector<std::uint8_t> block;
              const auto line = bench::period(bench::Shape::Lines);
              while (block.size() < 64 * 1024)
                  block.insert(block.end(), line.begin(), line.end());
              const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
              while (running_ && std::chrono::steady_clock::now() < until) {
                  if (board.queued() < std::size_t(4 * kMiB))
                      board.send(block);
                  else
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~Feeder() {
        running_ = false;
        thread_.join();
    }

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    qint64 mb = 256;
    QString folder;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString option = QString::fromLocal8Bit(argv[i]);
        if (option == QStringLiteral("--mb"))
            mb = QString::fromLocal8Bit(argv[i + 1]).toLongLong();
        else if (option == QStringLiteral("--dir"))
            folder = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (mb <= 0) {
        std::fprintf(stderr, "usage: %s [--mb N] [--dir FOLDER]\n", argv[0]);
        return 2;
    }

    QTemporaryDir scratch(QDir::current().filePath(QStringLiteral("save-bench-XXXXXX")));
    if (!scratch.isValid())
        return 1;
    if (folder.isEmpty())
        folder = scratch.path();
    QDir::setCurrent(scratch.path());
    {
        QFile settings(QStringLiteral("SET.INF"));
        if (!settings.open(QIODevice::WriteOnly))
            return 1;
        settings.write(QByteArray("[SERIAL]\nNO=") + kSerial + "\n");
    }
    auto board = kdr740::device::VirtualBoards::add({.serial = kSerial, .record = false});
    std::unique_ptr<TForm2> window = TForm2::create();
    RecvView *view = window->Memo_rcv;
    window->setRecvViewLimit((mb + 1024) * kMiB);
    window->RadioButton2->setChecked(true);
    window->Button_FIFOOpenClick(nullptr);
    if (!runUntil([&] { return view->characterCount() >= kStartLine.size(); }, 20000)) {
        std::fprintf(stderr, "save-bench: no session\n");
        return 1;
    }

    // The view filled directly: what the board would have shown.
    QString piece;
    const auto line = bench::period(bench::Shape::Lines);
    while (piece.size() < kMiB)
        for (std::uint8_t b : line)
            piece += b == 0x0A ? QStringLiteral(".\n") : QString(QChar(b));
    piece.truncate(kMiB);
    for (qint64 i = 0; i < mb; ++i)
        view->appendText(piece);
    // Until the rows of all that are laid out: half a second without a stall.
    {
        QElapsedTimer calm, gap;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (gap.restart() > 20)
                calm.restart();
        });
        calm.start();
        gap.start();
        tick.start(1);
        runUntil([&] { return calm.elapsed() > 500; }, 120000);
    }

    Feeder feeder(*board);
    StallMeter stalls;
    // Reception alone.
    stalls.start();
    qint64 before = view->characterCount();
    runUntil([] { return false; }, kRateWindowMs);
    const double receivingAlone =
        double(view->characterCount() - before) / kMB / (kRateWindowMs / 1000.0);
    const qint64 stallAlone = stalls.stopMs();

    // Reception while saving.
    kdr740::ViewSaver *saver = view->findChild<kdr740::ViewSaver *>();
    const QString path = QDir(folder).filePath(QStringLiteral("save-bench.txt"));
    stalls.start();
    QElapsedTimer clock;
    clock.start();
    before = view->characterCount();
    const qint64 frozen = before;
    saver->saveTo(path);
    const double freezeMs = double(clock.nsecsElapsed()) / 1e6;
    const bool ended = runUntil([&] { return !saver->busy(); }, 10 * 60 * 1000);
    const double saveSeconds = double(clock.nsecsElapsed()) / 1e9;
    const double receivingSaving = double(view->characterCount() - before) / kMB / saveSeconds;
    const qint64 stallSaving = stalls.stopMs();
    const qint64 fileBytes = QFileInfo(path).size();
    QFile::remove(path);

    window->Button_FIFOCloseClick(nullptr);
    QJsonObject result{
        {"mb_in_view", double(mb)},
        {"saved",
         ended && saver->lastOutcome() == kdr740::SaveJob::Outcome::Saved && fileBytes == frozen},
        {"freeze_ms", freezeMs},
        {"save_s", saveSeconds},
        {"save_mb_s", double(fileBytes) / kMB / saveSeconds},
        {"ui_longest_stall_ms_receiving", double(stallAlone)},
        {"ui_longest_stall_ms_saving", double(stallSaving)},
        {"receive_mb_s_alone", receivingAlone},
        {"receive_mb_s_saving", receivingSaving},
    };
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}
