/*
 * A capture is absent, running, or stopping while its writer completes the file; writer_ and
 * stopRequested_ together tell which. startTo() creates the writer and puts it in the taps, and
 * stop() takes it out and asks it to end. The writer's end comes back through ended_ to finish(),
 * which releases the writer, logs the result and emits ended(). A write error takes the same way
 * without stop(), so finish() serves both endings.
 */
#include "FileCapture.h"

#include "ErrorDisplay.h"
#include "EventLoopWake.h"
#include "ReceiveTaps.h"
#include "ViewSaver.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace kdr740 {

namespace {
QString shown(const QString &path) {
    return QDir::toNativeSeparators(path);
}
} // namespace

FileCapture::FileCapture(QWidget *view, ReceiveTaps &taps, Log log)
    : QObject(view), view_(view), taps_(taps), log_(std::move(log)), action_(new QAction(this)) {
    // The state is checked again on each wake: with no writer, or one that has not ended, there is
    // nothing to finish.
    ended_ = std::make_shared<EventLoopWake>([this] {
        if (writer_ && writer_->ended())
            finish();
    });
    connect(action_, &QAction::triggered, this,
            [this] { runGuarded([this] { captureOrStop(); }); });
    updateAction();
    view->addAction(action_);
}

FileCapture::~FileCapture() {
    // The window's worker has ended by now; its taps are still there.
    if (writer_)
        taps_.remove(writer_.get());
    writer_.reset();
}

QString FileCapture::startLine(const QString &path) {
    return QStringLiteral("CAPTURE START: %1 (0 bytes)").arg(shown(path));
}

QString FileCapture::stopLine(const QString &path, quint64 bytes) {
    return QStringLiteral("CAPTURE STOP: %1 (%2 bytes)").arg(shown(path)).arg(bytes);
}

QString FileCapture::failedLine(const QString &path, quint64 bytes, const QString &reason) {
    return QStringLiteral("CAPTURE NG: %1 (%2 bytes): %3").arg(shown(path)).arg(bytes).arg(reason);
}

void FileCapture::captureOrStop() {
    if (busy()) {
        stop();
        return;
    }
    const QString path =
        askFileToWrite(view_->window(), tr("Capture to File"), QStringLiteral("capture"),
                       QStringLiteral(".bin"), tr("Capture files (*.bin);;All files (*)"));
    if (!path.isEmpty())
        startTo(path);
}

bool FileCapture::startTo(const QString &path) {
    if (busy())
        return false;
    CaptureWriter::Options options;
    options.bufferBytes = bufferBytes_;
    options.hook = hook_;
    // The lambda holds its own reference to the wake, so the object it calls exists for as long as
    // the writer keeps the callback.
    options.onEnded = [wake = ended_] { wake->wake(); };
    writer_ =
        std::make_shared<CaptureWriter>(QFileInfo(path).absoluteFilePath(), std::move(options));
    stopRequested_ = false;
    // Logged before the writer joins the taps, so the line's 0 bytes is true and it comes ahead of
    // any data.
    log_(startLine(writer_->path()));
    taps_.add(writer_);
    updateAction();
    return true;
}

void FileCapture::stop() {
    if (!writer_ || stopRequested_)
        return;
    // From here running() is false, but busy() stays true until finish(): startTo() refuses a new
    // capture and a second stop() returns at once.
    stopRequested_ = true;
    taps_.remove(writer_.get());
    writer_->stop();
    updateAction();
}

void FileCapture::finish() {
    // A capture that failed is still in the taps; a pass under way may yet reach it, which
    // it drops.
    taps_.remove(writer_.get());
    // Moving writer_ out makes busy() false before the message and the signal, so a handler of
    // ended() can start the next capture. `done` keeps the path, count and failure readable until
    // the end of the function.
    const std::shared_ptr<CaptureWriter> done = std::move(writer_);
    stopRequested_ = false;
    updateAction();
    const QString path = done->path();
    const quint64 bytes = done->bytesWritten();
    if (const auto &failure = done->failure()) {
        const QString reason = writeFailureReason(path, *failure);
        log_(failedLine(path, bytes, reason));
        showException(tr("The capture to %1 stopped: %2.\nThe file holds the %3 bytes received "
                         "before that; reception goes on.")
                          .arg(shown(path), reason)
                          .arg(bytes));
    } else {
        log_(stopLine(path, bytes));
    }
    emit ended();
}

void FileCapture::updateAction() {
    action_->setText(busy() ? tr("Stop Capture") : tr("Capture to File..."));
    // A stopped capture's file is still being completed; the next one waits for it.
    action_->setEnabled(!busy() || !stopRequested_);
}

} // namespace kdr740
