/*
 * Saves a text on its own thread through open, write and commit, each run by attempt(), which
 * turns an error into a recorded failure. The window's thread polls done() and the progress
 * counter, and may call cancel() at any time. The outcome and failure are plain fields, so they
 * may be read only after done() returns true.
 */
#include "SaveJob.h"

#include "SaveTarget.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <cerrno>

namespace kdr740 {

// The text must not be null, as its length is read here. The thread is the last member, so run()
// starts with all others built.
SaveJob::SaveJob(std::unique_ptr<SavedText> text, QString path, StepHook hook)
    : text_(std::move(text)), path_(std::move(path)), length_(text_->length()),
      hook_(std::move(hook)), thread_([this] { run(); }) {}

SaveJob::~SaveJob() {
    cancel();
    thread_.join();
}

bool SaveJob::fail(Step step, int error, const QString &systemText) {
    outcome_ = Outcome::Failed;
    failure_ = writeFailure(step, error, systemText);
    return false;
}

void SaveJob::run() {
    // Not committed, the file removes its temporary file when it goes.
    QSaveFile file(path_);
    qint64 bytes = 0;
    auto hookSays = [&](Step step) { return hook_ ? hook_(step, bytes) : 0; };
    auto attempt = [&](Step step, const auto &action) {
        // A nonzero code from the hook fails the step without running its action.
        if (const int injected = hookSays(step))
            return fail(step, injected, QString());
        errno = 0;
        if (action())
            return true;
        // Saved at once, before further calls can change errno.
        const int error = errno;
        // Qt tells a full disk apart even where errno has moved on.
        return fail(step, file.error() == QFileDevice::ResourceError ? ENOSPC : error,
                    file.errorString());
    };

    // The commit renames over whatever has the name; only a regular file may be replaced.
    const QString notTarget = whyNotSaveTarget(path_);
    bool ok = notTarget.isEmpty()
                  ? attempt(Step::Open,
                            [&] { return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered); })
                  : fail(Step::Open, 0, notTarget);
    if (ok) {
        text_->encode([&](QByteArrayView utf8, qint64 characters) {
            if (cancel_.load(std::memory_order_relaxed))
                return false;
            ok = attempt(Step::Write, [&] {
                const char *from = utf8.data();
                qint64 left = utf8.size();
                // A write may take less than asked: if 40000 of 65536 bytes go, the next round
                // offers the other 25536.
                while (left > 0) {
                    const qint64 n = file.write(from, left);
                    if (n <= 0)
                        return false;
                    from += n;
                    left -= n;
                }
                return true;
            });
            bytes += utf8.size();
            written_.fetch_add(characters, std::memory_order_relaxed);
            return ok;
        });
    }
    // A cancel stops encode() but leaves ok true, which tells it from a failed write. An empty
    // text yields no pieces and is still committed, as an empty file.
    if (ok && cancel_.load(std::memory_order_relaxed)) {
        outcome_ = Outcome::Cancelled;
        ok = false;
    } else if (ok) {
        ok = attempt(Step::Commit, [&] { return file.commit(); });
        if (ok)
            outcome_ = Outcome::Saved;
    }
    if (!ok && file.isOpen())
        file.cancelWriting();
    // Publishes the outcome to the thread that sees done(). The temporary file may remain until
    // run() returns, so wait for the destructor's join before relying on its removal.
    done_.store(true, std::memory_order_release);
}

QString saveFailureMessage(const QString &path, const SaveJob::Failure &failure) {
    return QCoreApplication::translate(
               "ViewSaver", "Could not save %1: %2.\nThe file was not saved; an earlier file "
                            "of that name, if any, is unchanged.")
        .arg(QDir::toNativeSeparators(path), writeFailureReason(path, failure));
}

} // namespace kdr740
