// Writes a frozen text to a file on a thread of its own, so the window stays responsive and
// reception goes on. It writes into a temporary file beside the target and renames it over
// the target only once everything is written: a cancelled or failed save leaves no file.
#pragma once

#include "SavedText.h"
#include "WriteFailure.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace kdr740 {

class SaveJob {
public:
    using Step = WriteStep;
    enum class Outcome { Saved, Cancelled, Failed };
    using Failure = WriteFailure;
    using StepHook = WriteHook;

    // Starts at once.
    SaveJob(std::unique_ptr<SavedText> text, QString path, StepHook hook = {});
    // Cancels a save still under way and waits for its thread.
    ~SaveJob();

    const QString &path() const { return path_; }
    qint64 length() const { return length_; }
    qint64 charactersWritten() const { return written_.load(std::memory_order_relaxed); }

    // A save whose renaming has begun completes all the same.
    void cancel() { cancel_.store(true, std::memory_order_relaxed); }
    bool done() const { return done_.load(std::memory_order_acquire); }
    // Once done().
    Outcome outcome() const { return outcome_; }
    const Failure &failure() const { return failure_; }

private:
    void run();
    bool fail(Step step, int error, const QString &systemText);

    const std::unique_ptr<SavedText> text_;
    const QString path_;
    const qint64 length_;
    const StepHook hook_;

    std::atomic<qint64> written_{0};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    Outcome outcome_ = Outcome::Failed;
    Failure failure_;
    std::thread thread_;
};

// What the operator is told when a save failed: the file, and why in plain words.
QString saveFailureMessage(const QString &path, const SaveJob::Failure &failure);

} // namespace kdr740
