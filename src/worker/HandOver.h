// The worker's way of having the received-data view changed on the UI thread and waiting
// until that is done. Plain mutex/condition variable plus an eventfd wake-up, so the
// hand-over is visible to ThreadSanitizer and needs no cross-thread Qt event.
#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>

class QSocketNotifier;
struct RecvHandOver;

class HandOverChannel : public QObject {
    Q_OBJECT
public:
    // Carries a change out on the UI thread; false holds it back until retry().
    using Server = std::function<bool(RecvHandOver &change)>;

    explicit HandOverChannel(Server server, QObject *parent = nullptr);
    ~HandOverChannel() override;

    // Worker side.
    void deliver(RecvHandOver &change);
    // The worker's last act: from here on it touches nothing shared.
    void markEnded();

    // UI side.
    bool ended() const;
    // Offers a held change, if any, to the server again.
    void retry();

signals:
    void workerEnded();

private:
    void serve();
    void wake();

    Server server_;
    int eventFd_ = -1;
    QSocketNotifier *notifier_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable served_;
    RecvHandOver *pending_ = nullptr;
    bool ended_ = false;
    bool endAnnounced_ = false;
};
