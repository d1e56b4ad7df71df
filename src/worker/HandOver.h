// The worker's way of having the received-data view changed on the UI thread and waiting
// until that is done. Plain mutex/condition variables plus an eventfd wake-up, so the
// hand-over is visible to ThreadSanitizer and needs no cross-thread Qt event.
//
// At full speed a pass arrives every few microseconds. Going through the UI's event loop for
// each one (eventfd, poll, socket notifier), and putting both threads to sleep and waking
// them for each, would spend most of the time in the kernel. So the UI, once woken, carries
// out the passes that follow for a few milliseconds before it returns to its event loop, and
// each side yields for a moment before it sleeps, since the other is usually done by then.
#pragma once

#include "EventLoopWake.h"
#include "HandOverTiming.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

struct RecvHandOver;

class HandOverChannel : public QObject {
    Q_OBJECT
public:
    // Carries a change out on the UI thread; false holds it back until retry().
    using CarryOut = std::function<bool(RecvHandOver &change)>;

    explicit HandOverChannel(CarryOut carryOut, QObject *parent = nullptr,
                             HandOverTiming timing = {});
    ~HandOverChannel() override;

    // Worker side. deliver() is post() then awaitServed(); between the two the worker may
    // read, never change, what it posted, while the UI carries it out.
    void deliver(RecvHandOver &change);
    void post(RecvHandOver &change);
    void awaitServed();
    // The worker's last act: from here on it touches nothing shared.
    void markEnded();

    // UI side.
    bool ended() const;
    // Offers a held change, if any, to be carried out again.
    void retry();

signals:
    void workerEnded();

private:
    // Carries out what is pending, and what follows it until `budget` has passed.
    void serve(std::chrono::microseconds budget);
    void wake();
    // True as soon as `done` holds, yielding meanwhile; false once the spin time has passed.
    template <typename Done> bool yieldUntil(Done done) const;

    CarryOut carryOut_;
    const HandOverTiming timing_;

    mutable std::mutex mutex_;
    std::condition_variable served_;
    std::condition_variable arrived_;
    // Set and cleared under the mutex; read without it only while a side yields.
    std::atomic<RecvHandOver *> pending_ = nullptr;
    // The UI waits in serve() for the next pass: a notify reaches it, no eventfd needed.
    bool uiWaiting_ = false;
    bool ended_ = false;
    bool endAnnounced_ = false;
    // Last, so that it goes first.
    EventLoopWake wake_;
};
