// Save As in the real window: the file holds exactly the text the view held when the save
// began, in UTF-8 with LF line breaks, also while reception goes on; a cancelled or failed save
// leaves no file behind (nor a temporary one) and a failure says why.
#include "ViewSaver.h"
#include "ContextMenu.h"
#include "KeepSending.h"
#include "RunUntil.h"
#include "SaveDialog.h"
#include "StartLine.h"
#include "TextStore.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using kdr740::SaveJob;
using kdr740::ViewSaver;
using kdr740::device::VirtualBoard;

namespace {

using kdr740::testing::kWaitMs;
using kdr740::testing::runUntil;
using kdr740::testing::waitUntil;

// Lines of 63 characters and a line break, as a board with newline code 0x0a shows them.
QString receivedLooking(qsizetype size) {
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < size; ++i)
        text += i % 64 == 63 ? QChar(u'\n') : QChar(u'0' + char16_t(i % 61));
    return text;
}

} // namespace

class ViewSaverTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_TRUE(out_.isValid());
    }

    static ViewSaver *saverOf(QWidget *view) {
        auto *saver = view->findChild<ViewSaver *>();
        EXPECT_NE(saver, nullptr);
        return saver;
    }

    QString target(const QString &name = QStringLiteral("record.txt")) const {
        return out_.filePath(name);
    }

    // Starts the save and waits until it has ended, whichever way.
    bool save(ViewSaver *saver, const QString &path) {
        return saver->saveTo(path) && QTest::qWaitFor([&] { return !saver->busy(); }, kWaitMs);
    }

    // Everything in the target folder, hidden files too.
    QStringList filesThere() const {
        return QDir(out_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    static QByteArray contentOf(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    // A session on a loopback board, its worker showing its start line.
    std::shared_ptr<VirtualBoard> startSession() {
        auto board = boardAndWindow();
        window->RadioButton2->setChecked(true);
        window->Button_FIFOOpenClick(nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->Memo_rcv->text().startsWith(kStartLine); },
                                    kWaitMs));
        return board;
    }

    QTemporaryDir out_;
};

TEST_F(ViewSaverTest, TheFileHoldsExactlyTheTextOfTheView) {
    struct Case {
        const char *name;
        bool received;
        QString shown;
        QString expected;
    };
    const QString chunks = receivedLooking(3 * kdr740::view::TextStore::kChunkChars + 17);
    const Case cases[] = {
        {"received: empty", true, "", ""},
        {"received: text, hex and an unfinished line", true,
         kStartLine + "A.\nB./~\x7f....\n41 a \nff ", kStartLine + "A.\nB./~\x7f....\n41 a \nff "},
        {"received: several chunks", true, chunks, chunks},
        {"received: typed Latin-1, Japanese, beyond the BMP", true,
         QStringLiteral("é ü\n日本語😀\nend"), QStringLiteral("é ü\n日本語😀\nend")},
        {"information: log lines", false, "FT_OPEN_BY_SERIAL_NUMBER : OK\nFifoOpen() : OK",
         "FT_OPEN_BY_SERIAL_NUMBER : OK\nFifoOpen() : OK\n"},
        {"information: no-break space, line separator, Japanese", false,
         QStringLiteral("a\u00a0b\u2028c\n日本"), QStringLiteral("a\u00a0b\nc\n日本\n")},
    };
    open();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window->Button_MemoClearClick(nullptr);
        QWidget *view = nullptr;
        if (c.received) {
            window->Memo_rcv->appendText(c.shown);
            ASSERT_EQ(window->Memo_rcv->text(), c.shown);
            view = window->Memo_rcv;
        } else {
            for (const QString &line : c.shown.split(u'\n'))
                window->InfoOut(line);
            view = window->Memo;
        }
        const QString path = target(QStringLiteral("case%1.txt").arg(n++));
        ViewSaver *saver = saverOf(view);
        ASSERT_TRUE(save(saver, path));
        EXPECT_EQ(saver->lastOutcome(), SaveJob::Outcome::Saved);
        EXPECT_EQ(contentOf(path), c.expected.toUtf8());
    }
    EXPECT_EQ(filesThere().size(), n) << filesThere().join(u' ').toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(ViewSaverTest, AFailedSaveLeavesNoFileAndSaysWhy) {
    struct Case {
        const char *name;
        SaveJob::Step step;
        int error;
        QString reason;
    };
    const Case cases[] = {
        {"folder without write permission", SaveJob::Step::Open, EACCES,
         "no permission to write in " + out_.path()},
        {"disk full half-way", SaveJob::Step::Write, ENOSPC, "the disk is full"},
        {"disk full when the file is completed", SaveJob::Step::Commit, ENOSPC, "the disk is full"},
        {"file that may not be replaced (immutable)", SaveJob::Step::Commit, EPERM,
         out_.filePath("record.txt") + " may not be replaced"},
        {"any other failure", SaveJob::Step::Write, EIO, QString::fromLocal8Bit(strerror(EIO))},
    };
    open();
    const QString shown = receivedLooking(8 * kdr740::view::TextStore::kChunkChars);
    window->Memo_rcv->appendText(shown);
    const qint64 half = shown.toUtf8().size() / 2;
    ViewSaver *saver = saverOf(window->Memo_rcv);
    // An earlier file of that name stays as it was.
    const QString path = target();
    {
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier record\n");
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        std::atomic<bool> failed{false};
        saver->setStepHook([&, c](SaveJob::Step step, qint64 written) {
            if (step != c.step || (step == SaveJob::Step::Write && written < half))
                return 0;
            failed = true;
            return c.error;
        });
        ASSERT_TRUE(save(saver, path));
        EXPECT_TRUE(failed);
        EXPECT_EQ(saver->lastOutcome(), SaveJob::Outcome::Failed);
        EXPECT_EQ(filesThere(), QStringList{"record.txt"});
        EXPECT_EQ(contentOf(path), "earlier record\n");
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(path)) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(c.reason)) << errors[0].toStdString();
    }

    // A real failure of the file system, no hook: the folder is gone.
    saver->setStepHook({});
    errors.clear();
    const QString gone = out_.filePath(QStringLiteral("gone/record.txt"));
    ASSERT_TRUE(save(saver, gone));
    EXPECT_EQ(saver->lastOutcome(), SaveJob::Outcome::Failed);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("the folder " + out_.filePath("gone") + " does not exist"))
        << errors[0].toStdString();
    EXPECT_EQ(filesThere(), QStringList{"record.txt"});

    // Where permission bits count (not for root, as on CI), a real read-only folder as well.
    if (geteuid() != 0) {
        errors.clear();
        const QString locked = out_.filePath(QStringLiteral("locked"));
        ASSERT_TRUE(QDir().mkdir(locked));
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        ASSERT_TRUE(save(saver, locked + QStringLiteral("/record.txt")));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains("no permission to write in " + locked))
            << errors[0].toStdString();
        EXPECT_TRUE(QDir(locked).isEmpty());
    }
}

// The save renames its file over the chosen name: only a regular file may be replaced so. A
// named pipe or a device of that name is refused, says why, and stays as it was.
TEST_F(ViewSaverTest, OnlyARegularFileIsReplaced) {
    struct Case {
        const char *name;
        mode_t kind;
        const char *said;
    };
    const Case cases[] = {
        {"named pipe", S_IFIFO, "is a named pipe"},
        // /dev/full's numbers; only root may make it.
        {"character device", S_IFCHR, "is a character device"},
    };
    open();
    window->Memo_rcv->appendText(QStringLiteral("some text\n"));
    ViewSaver *saver = saverOf(window->Memo_rcv);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == S_IFCHR && geteuid() != 0)
            continue;
        errors.clear();
        const QString path = target(QString::fromLatin1(c.name));
        const QByteArray name = QFile::encodeName(path);
        ASSERT_EQ(::mknod(name.constData(), c.kind | 0600, c.kind == S_IFCHR ? makedev(1, 7) : 0),
                  0);
        ASSERT_TRUE(save(saver, path));
        EXPECT_EQ(saver->lastOutcome(), SaveJob::Outcome::Failed);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(path + u' ' + QLatin1String(c.said)))
            << errors[0].toStdString();
        struct stat after {};
        ASSERT_EQ(::lstat(name.constData(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, c.kind);
        ASSERT_EQ(::unlink(name.constData()), 0);
        EXPECT_EQ(filesThere(), QStringList{}) << "a temporary file was left behind";
    }
}

TEST_F(ViewSaverTest, CancelHalfWayLeavesNoFile) {
    open();
    window->Memo_rcv->appendText(receivedLooking(8 * kdr740::view::TextStore::kChunkChars));
    ViewSaver *saver = saverOf(window->Memo_rcv);
    const qint64 half = window->Memo_rcv->characterCount() / 2;
    std::atomic<bool> halfWay{false}, goOn{false};
    saver->setStepHook([&](SaveJob::Step step, qint64 written) {
        if (step == SaveJob::Step::Write && written >= half && !halfWay) {
            halfWay = true;
            waitUntil([&] { return goOn.load(); });
        }
        return 0;
    });
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(saver->saveTo(target()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return halfWay.load(); }, kWaitMs));
    // Longer than a moment: the progress dialog shows, with its Cancel button, and not before.
    QProgressDialog *progress = saver->progressDialog();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress->isVisible(); }, kWaitMs));
    EXPECT_GE(sinceStart.elapsed(), ViewSaver::kQuietMs);
    auto *cancel = progress->findChild<QPushButton *>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    goOn = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saver->busy(); }, kWaitMs));
    EXPECT_EQ(saver->lastOutcome(), SaveJob::Outcome::Cancelled);
    EXPECT_EQ(filesThere(), QStringList{});
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// The worker keeps handing blocks over during the save, even Memo Clear comes between: the file
// holds the text as it was when the save began, and reception goes on meanwhile.
TEST_F(ViewSaverTest, SavingDuringReceptionKeepsTheTextOfThatMoment) {
    auto board = startSession();
    RecvView *view = window->Memo_rcv;
    constexpr qint64 kLimit = 1 << 20;
    window->setRecvViewLimit(kLimit);
    // Lines, 4 KiB a millisecond at most, 16 MiB at most.
    const QByteArray lines = receivedLooking(4096).toLatin1();
    KeepSending feeder(*board, std::vector<std::uint8_t>(lines.begin(), lines.end()),
                       std::chrono::milliseconds(1), 4096);
    ASSERT_TRUE(runUntil([&] { return view->characterCount() >= (256 << 10); }));

    std::atomic<bool> writing{false}, goOn{false};
    ViewSaver *saver = saverOf(view);
    saver->setStepHook([&](SaveJob::Step step, qint64) {
        if (step == SaveJob::Step::Write && !writing) {
            writing = true;
            waitUntil([&] { return goOn.load(); });
        }
        return 0;
    });
    const QString then = view->text();
    ASSERT_TRUE(saver->saveTo(target()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return writing.load(); }, kWaitMs));
    const qint64 atStart = view->characterCount();
    EXPECT_TRUE(runUntil([&] { return view->characterCount() >= atStart + (64 << 10); }))
        << "reception stalled during the save";
    window->Button_MemoClearClick(nullptr);
    goOn = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saver->busy(); }, kWaitMs));
    EXPECT_EQ(saver->lastOutcome(), SaveJob::Outcome::Saved);
    EXPECT_TRUE(contentOf(target()) == then.toUtf8()) << "the saved file differs from the view";

    // Filled to the limit, reception pauses; that full view saves whole.
    // Cheap to ask while the view fills; its whole text only once it is full.
    ASSERT_TRUE(runUntil([&] { return view->characterCount() >= kLimit; }));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->text().endsWith(TForm2::kReceptionPausedLine + u'\n'); }, kWaitMs));
    saver->setStepHook({});
    const QString full = view->text();
    ASSERT_TRUE(save(saver, target(QStringLiteral("full.txt"))));
    EXPECT_TRUE(contentOf(target(QStringLiteral("full.txt"))) == full.toUtf8());
    EXPECT_GE(full.size(), kLimit);

    feeder.stop();
    window->Button_FIFOCloseClick(nullptr);
    EXPECT_EQ(filesThere(), (QStringList{"full.txt", "record.txt"}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(ViewSaverTest, BothContextMenusOfferSaveAsStartingInTheLastFolder) {
    open();
    window->InfoOut(QStringLiteral("logged"));
    ViewSaver::forgetLastFolder();
    QStringList suggested;
    QString answer = target(QStringLiteral("info.txt"));
    const ViewSaver::AskPath previous =
        ViewSaver::setPathAsker([&](QWidget *, const QString &offered) {
            suggested << offered;
            return answer;
        });

    const QStringList infoMenu = pickFromContextMenu(window->Memo->viewport(), "Save As...");
    EXPECT_TRUE(infoMenu.contains("&Copy") && infoMenu.contains("Save As..."))
        << infoMenu.join(u',').toStdString();
    ViewSaver *infoSaver = saverOf(window->Memo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !infoSaver->busy(); }, kWaitMs));
    EXPECT_EQ(contentOf(answer), "logged\n");

    // The operator cancels the file dialog: nothing happens.
    answer.clear();
    const QStringList recvMenu = pickFromContextMenu(window->Memo_rcv->viewport(), "Save As...");
    // Both offer what their keys do; only the information view has an undo.
    QStringList withoutUndo = infoMenu;
    withoutUndo.removeAll("&Undo");
    withoutUndo.removeAll("&Redo");
    // The received-data view's own commands follow.
    EXPECT_EQ(recvMenu.mid(0, withoutUndo.size()), withoutUndo);
    EXPECT_FALSE(saverOf(window->Memo_rcv)->busy());
    ViewSaver::setPathAsker(previous);

    ASSERT_EQ(suggested.size(), 2);
    EXPECT_EQ(QFileInfo(suggested[0]).absolutePath(), QDir::currentPath());
    EXPECT_TRUE(QFileInfo(suggested[0]).fileName().startsWith("information-"));
    EXPECT_EQ(QFileInfo(suggested[1]).absolutePath(), out_.path());
    EXPECT_TRUE(QFileInfo(suggested[1]).fileName().startsWith("received-data-"));
    EXPECT_TRUE(suggested[1].endsWith(".txt"));
    EXPECT_EQ(filesThere(), QStringList{"info.txt"});
}

// The board keeps sending while the dialog is open: the file holds the text of the moment
// Save As was chosen.
TEST_F(ViewSaverTest, SaveAsTakesTheTextWhenItIsChosen) {
    auto board = startSession();
    RecvView *view = window->Memo_rcv;
    const QByteArray line = "a line of the board\n";
    KeepSending feeder(*board, std::vector<std::uint8_t>(line.begin(), line.end()),
                       std::chrono::milliseconds(5), line.size());
    ASSERT_TRUE(runUntil([&] { return view->text().count(u'\n') >= 5; }));
    QString chosenWith;
    const ViewSaver::AskPath previous = ViewSaver::setPathAsker([&](QWidget *, const QString &) {
        // The dialog opens on the text of this moment; the operator takes a while.
        chosenWith = view->text();
        EXPECT_TRUE(runUntil([&] { return view->characterCount() > chosenWith.size() + 100; }));
        return target();
    });
    pickFromContextMenu(view->viewport(), "Save As...");
    ViewSaver::setPathAsker(previous);
    ViewSaver *saver = saverOf(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saver->busy(); }, kWaitMs));
    feeder.stop();
    EXPECT_GT(view->characterCount(), chosenWith.size());
    EXPECT_TRUE(contentOf(target()) == chosenWith.toUtf8());
    window->Button_FIFOCloseClick(nullptr);
}

// With the progress dialog up, Exit still reaches the window: the save is cancelled, nothing
// is left behind and the program ends.
TEST_F(ViewSaverTest, ExitDuringASaveCancelsItAndEnds) {
    open();
    window->show();
    window->Memo_rcv->appendText(receivedLooking(8 * kdr740::view::TextStore::kChunkChars));
    ViewSaver *saver = saverOf(window->Memo_rcv);
    // Held half-way, as a slow disk would hold it.
    std::atomic<bool> writing{false}, release{false};
    saver->setStepHook([&](SaveJob::Step step, qint64) {
        if (step == SaveJob::Step::Write && !writing) {
            writing = true;
            waitUntil([&] { return release.load(); });
        }
        return 0;
    });
    ASSERT_TRUE(saver->saveTo(target()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saver->progressDialog()->isVisible(); }, kWaitMs));
    QTest::mouseClick(window->Button_EXIT, Qt::LeftButton);
    EXPECT_TRUE(window->exitDone());
    release = true;
    window.reset();
    EXPECT_EQ(filesThere(), QStringList{});
}

// Listing a folder never reads its files: one whose read blocks would hold the window.
TEST_F(ViewSaverTest, TheFileDialogNeverReadsTheFilesItLists) {
    const QString watched = out_.filePath(QStringLiteral("kmsg"));
    {
        QFile file(watched);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // No extension: only its content could tell its type.
        file.write("%PDF-1.4 content that a type sniffer would read\n");
    }
    ASSERT_TRUE(QDir(out_.path()).mkdir(QStringLiteral("sub")));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(
        ::inotify_add_watch(watch, QFile::encodeName(watched).constData(), IN_OPEN | IN_ACCESS), 0);
    auto opened = [watch] {
        char events[4096];
        return ::read(watch, events, sizeof events) > 0;
    };

    const std::unique_ptr<QFileDialog> dialog =
        kdr740::makeSaveDialog(nullptr, "Save As", target(), "All files (*)");
    auto *provider = dynamic_cast<const kdr740::NameOnlyIconProvider *>(dialog->iconProvider());
    ASSERT_NE(provider, nullptr);
    const QFileInfo info(watched);
    EXPECT_FALSE(provider->icon(info).isNull());
    EXPECT_FALSE(provider->type(info).isEmpty());
    EXPECT_EQ(provider->type(QFileInfo(out_.filePath("sub"))), QStringLiteral("Folder"));
    EXPECT_FALSE(opened()) << "the icon provider opened a listed file";

    // The dialog itself, listing the folder in detail view with its types and icons.
    dialog->setViewMode(QFileDialog::Detail);
    dialog->show();
    auto *model = dialog->findChild<QFileSystemModel *>();
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QModelIndex index = model->index(watched);
            return index.isValid() &&
                   !model->data(index.siblingAtColumn(2), Qt::DisplayRole).toString().isEmpty();
        },
        kWaitMs));
    const QModelIndex index = model->index(watched);
    model->data(index, Qt::DecorationRole);
    QTest::qWait(200);
    EXPECT_FALSE(opened()) << "the file dialog opened a listed file";
    dialog->hide();
    ::close(watch);
}
