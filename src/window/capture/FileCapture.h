// "Capture to File..." of the received-data view: asks for a file as Save As does, then writes
// every byte the worker reads to it, raw, until Stop Capture (the same entry while a capture
// runs), FIFO CLOSE, Exit or closing the window. One line in the information view when a
// capture starts and one when it stops, each with the file and its byte count; a write error
// stops the capture with a message while reception goes on. The UI never waits on the disk.
#pragma once

#include "CaptureWriter.h"
#include "WriteFailure.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

class QAction;
class EventLoopWake;
class QWidget;
class ReceiveTaps;

namespace kdr740 {

class FileCapture : public QObject {
    Q_OBJECT
public:
    using Log = std::function<void(const QString &line)>;

    // Its entry joins `view`'s actions, which the view's context menu offers.
    FileCapture(QWidget *view, ReceiveTaps &taps, Log log);
    // Waits until a capture's file is synced and closed: only the end of the window gets here
    // with one still running. `taps` must still be there.
    ~FileCapture() override;

    // The menu entry: asks for the file and starts, or stops the capture that runs.
    void captureOrStop();
    // Starts capturing to `path` without asking; false while a capture runs or stops.
    bool startTo(const QString &path);
    // No byte is captured from now on; the stop line follows once the file is synced.
    void stop();

    bool running() const { return writer_ && !stopRequested_; }
    // A capture runs or its file is still being completed.
    bool busy() const { return writer_ != nullptr; }
    QAction *action() const { return action_; }
    // The capture that runs or stops, for tests; null when none.
    const CaptureWriter *writer() const { return writer_.get(); }

    // For tests: see WriteHook; Commit is the final sync.
    void setStepHook(WriteHook hook) { hook_ = std::move(hook); }
    void setBufferBytes(std::size_t bytes) { bufferBytes_ = bytes; }

    static QString startLine(const QString &path);
    static QString stopLine(const QString &path, quint64 bytes);
    static QString failedLine(const QString &path, quint64 bytes, const QString &reason);

signals:
    // A capture has ended, its line logged and any message shown.
    void ended();

private:
    void finish();
    void updateAction();

    QWidget *view_;
    ReceiveTaps &taps_;
    Log log_;
    QAction *action_;
    WriteHook hook_;
    std::size_t bufferBytes_ = CaptureWriter::kDefaultBufferBytes;

    // Woken by a writing thread that has ended, which holds it too.
    std::shared_ptr<EventLoopWake> ended_;
    std::shared_ptr<CaptureWriter> writer_;
    bool stopRequested_ = false;
};

} // namespace kdr740
