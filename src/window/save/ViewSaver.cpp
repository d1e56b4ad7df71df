#include "ViewSaver.h"

#include "ErrorDisplay.h"
#include "SaveDialog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTextDocument>

#include <limits>

namespace kdr740 {

namespace {

constexpr int kPollMs = 50;
constexpr int kProgressSteps = 1000;

// For this session only: the tool keeps nothing on disk.
QString &rememberedFolder() {
    static QString folder;
    return folder;
}

QString askWithFileDialog(QWidget *parent, const QString &title, const QString &suggested,
                          const QString &filter) {
    return askSavePath(parent, title, suggested, filter);
}

// Set by tests in place of the file dialog.
ViewSaver::AskPath &pathAsker() {
    static ViewSaver::AskPath ask;
    return ask;
}

} // namespace

ViewSaver::ViewSaver(QWidget *view, Freeze freeze, QString baseName)
    : QObject(view), view_(view), freeze_(std::move(freeze)), baseName_(std::move(baseName)) {
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &ViewSaver::poll);
}

ViewSaver::~ViewSaver() {
    // Cancels a save under way and waits for its thread: nothing outlives the view.
    job_.reset();
    delete progress_;
}

ViewSaver::AskPath ViewSaver::setPathAsker(AskPath ask) {
    AskPath previous = std::move(pathAsker());
    pathAsker() = std::move(ask);
    return previous;
}

void ViewSaver::forgetLastFolder() {
    rememberedFolder().clear();
}

void ViewSaver::saveAs() {
    if (busy()) {
        if (progress_)
            progress_->show();
        return;
    }
    // The text of the moment Save As is chosen, not of the moment the dialog is done.
    std::unique_ptr<SavedText> frozen = freeze_();
    const QString path =
        askFileToWrite(view_->window(), tr("Save As"), baseName_, QStringLiteral(".txt"),
                       tr("Text files (*.txt);;All files (*)"));
    if (!path.isEmpty())
        start(std::move(frozen), path);
}

bool ViewSaver::saveTo(const QString &path) {
    if (busy())
        return false;
    start(freeze_(), path);
    return true;
}

void ViewSaver::start(std::unique_ptr<SavedText> text, const QString &path) {
    job_ = std::make_unique<SaveJob>(std::move(text), path, hook_);

    progress_ = new QProgressDialog(view_->window());
    progress_->setWindowTitle(tr("Save As"));
    progress_->setLabelText(tr("Saving %1 ...").arg(QFileInfo(path).fileName()));
    // Not modal: Exit and the window's close button must still reach the window, to cancel
    // the save and end the program.
    progress_->setWindowModality(Qt::NonModal);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    // Shown by the timer below, not by the dialog's own guess of how long the save will take,
    // which put it up a tenth of a second into a long save.
    progress_->setMinimumDuration(std::numeric_limits<int>::max());
    progress_->setRange(0, kProgressSteps);
    connect(progress_, &QProgressDialog::canceled, this, [this] {
        if (job_)
            job_->cancel();
    });
    progress_->setValue(0);
    QTimer::singleShot(kQuietMs, progress_, [progress = progress_] { progress->show(); });
    poll_.start();
}

void ViewSaver::poll() {
    if (!job_)
        return;
    if (job_->done()) {
        finish();
        return;
    }
    const qint64 length = std::max<qint64>(1, job_->length());
    if (progress_ && !progress_->wasCanceled())
        progress_->setValue(int(job_->charactersWritten() * kProgressSteps / length));
}

void ViewSaver::finish() {
    poll_.stop();
    lastOutcome_ = job_->outcome();
    const QString path = job_->path();
    const SaveJob::Failure failure = job_->failure();
    // Gone before the message shows: by then no temporary file is left.
    job_.reset();
    delete progress_;
    if (lastOutcome_ == SaveJob::Outcome::Failed)
        showException(saveFailureMessage(path, failure));
    emit finished();
}

QString askFileToWrite(QWidget *parent, const QString &title, const QString &baseName,
                       const QString &suffix, const QString &filter) {
    const QString folder = rememberedFolder().isEmpty() ? QDir::currentPath() : rememberedFolder();
    const QString name =
        baseName + QDateTime::currentDateTime().toString(u"-yyyyMMdd-HHmmss") + suffix;
    const QString suggested = QDir(folder).filePath(name);
    const QString path = pathAsker() ? pathAsker()(parent, suggested)
                                     : askWithFileDialog(parent, title, suggested, filter);
    if (!path.isEmpty())
        rememberedFolder() = QFileInfo(path).absolutePath();
    return path;
}

ViewSaver *offerSaveAs(QPlainTextEdit *view) {
    auto *saver = new ViewSaver(
        view,
        [view] {
            // The raw text keeps every character; only the line and paragraph breaks of the
            // document become LF.
            QString text = view->document()->toRawText();
            text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
            return savedText(std::move(text));
        },
        QStringLiteral("information"));
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, saver,
                     [view, saver](const QPoint &at) {
                         const std::unique_ptr<QMenu> menu(view->createStandardContextMenu());
                         menu->addSeparator();
                         menu->addAction(ViewSaver::tr("Save As..."), saver, &ViewSaver::saveAs);
                         menu->exec(view->viewport()->mapToGlobal(at));
                     });
    return saver;
}

} // namespace kdr740
