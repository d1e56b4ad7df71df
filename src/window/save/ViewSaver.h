// "Save As..." for a text view: asks where (the folder of the last choice is remembered for
// the session, never on disk), freezes the text the view holds at that moment, writes it as
// UTF-8 in the background with a progress dialog that can cancel, and says why a save failed.
#pragma once

#include "SaveJob.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include <functional>
#include <memory>

class QPlainTextEdit;
class QWidget;

namespace kdr740 {

class ViewSaver : public QObject {
    Q_OBJECT
public:
    // Freezes the view's text as it is now; called on the UI thread.
    using Freeze = std::function<std::unique_ptr<SavedText>()>;
    // Asks the operator for the file, starting from `suggested`; empty when they cancel.
    using AskPath = std::function<QString(QWidget *parent, const QString &suggested)>;

    // `baseName` starts the file name offered.
    ViewSaver(QWidget *view, Freeze freeze, QString baseName);
    ~ViewSaver() override;

    void saveAs();
    // Saves the text as it is now to `path`, without asking; false while a save is under way.
    bool saveTo(const QString &path);

    bool busy() const { return job_ != nullptr; }
    // Stops a save under way without waiting; it ends as a cancelled one.
    void cancel() {
        if (job_)
            job_->cancel();
    }
    // While busy; it shows itself once a save takes longer than a moment.
    QProgressDialog *progressDialog() const { return progress_; }
    // How the last save ended.
    SaveJob::Outcome lastOutcome() const { return lastOutcome_; }

    // For tests: see SaveJob::StepHook.
    void setStepHook(SaveJob::StepHook hook) { hook_ = std::move(hook); }
    // For tests: replaces the file dialog of askFileToWrite(); returns the one before. A null
    // one restores it.
    static AskPath setPathAsker(AskPath ask);
    // For tests: the next Save As starts in the current folder, as in a new session.
    static void forgetLastFolder();

    // Shown before the progress dialog appears, in milliseconds.
    static constexpr int kQuietMs = 500;

signals:
    // A save has ended, whichever way; the message for a failure has been shown.
    void finished();

private:
    void start(std::unique_ptr<SavedText> text, const QString &path);
    void poll();
    void finish();

    QWidget *view_;
    Freeze freeze_;
    QString baseName_;
    SaveJob::StepHook hook_;
    std::unique_ptr<SaveJob> job_;
    QPointer<QProgressDialog> progress_;
    QTimer poll_;
    SaveJob::Outcome lastOutcome_ = SaveJob::Outcome::Saved;
};

// Asks for a file to write as Save As does: the file dialog (which confirms replacing a file)
// starts in the folder of the last choice, offering `baseName`, the time and `suffix`; the
// folder chosen is remembered. Empty when the operator cancels.
QString askFileToWrite(QWidget *parent, const QString &title, const QString &baseName,
                       const QString &suffix, const QString &filter);

// Adds "Save As..." to the context menu of a standard text box; the saver is a child of it.
ViewSaver *offerSaveAs(QPlainTextEdit *view);

} // namespace kdr740
