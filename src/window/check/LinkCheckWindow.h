// "Link Check...": a window of its own that checks every received byte against a pattern and
// shows the figures, the events (faults, stalls, holds) and a timeline, refreshed about four
// times a second while data comes and once a second while none does. It judges as the command
// line's check does, with the same default limits; Save Report... writes what that check
// prints, with the events and the timeline. Open, it feeds a
// checker from the receive taps; closed, the check stops and the window is gone. Deleted
// with its owner instead, it leaves its tap to the taps, which go first.
#pragma once

#include "LinkCheckTap.h"
#include "RunEnvelope.h"

#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableView;
class QSplitter;

namespace kdr740 {

class EventListModel;
class TimelineChart;
class Session;
class TransmitPanel;

class LinkCheckWindow : public QWidget {
    Q_OBJECT
public:
    // `receiving` tells whether a session is receiving: time without one is no stall. With a
    // `session` the window also has a Transmit part that sends the chosen pattern to it.
    LinkCheckWindow(ReceiveTaps &taps, std::function<bool()> receiving, QWidget *owner,
                    check::SharedLinkChecker::Clock clock = check::SharedLinkChecker::steadyClock(),
                    Session *session = nullptr);

    static constexpr int kRefreshMs = 250;
    static constexpr int kIdleRefreshMs = 1000;

    QComboBox *patternBox() const { return pattern_; }
    QPushButton *resetButton() const { return reset_; }
    EventListModel *events() const { return events_; }
    QTableView *eventView() const { return eventView_; }
    TimelineChart *timeline() const { return timeline_; }
    // Null without a session.
    TransmitPanel *transmitPanel() const { return transmit_; }
    // The field showing a figure, by its name.
    QLineEdit *field(const QString &name) const;
    // The line that sums the link up.
    QLabel *verdictLabel() const { return verdict_; }
    // Reads the figures now and shows them.
    void refresh();
    // The verdict line: "No data for N s" while a session receives nothing for a second or
    // more, or before the first byte; else the judge's verdict with the check's default
    // limits, a fault's shortfalls named.
    static QString verdictLine(const check::Figures &figures, bool receiving);
    // What Save Report writes: what the command line's check prints for the same run (the
    // session's serial, mode and steps, the figures, limits, verdict and shortfalls), with
    // the events and the timeline.
    QJsonObject report() const;
    // Writes report() to `path`; false, with `error` set, when it could not. Only a regular
    // file is replaced.
    bool saveReport(const QString &path, QString *error = nullptr) const;
    // Puts the selected events, or all of them, on the clipboard.
    void copyEvents();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void choosePattern();
    void showFigure(QLineEdit *field, const QString &text, bool bad);
    void restart();
    void askSaveReport();
    QWidget *makeEventPage();

    ReceiveTaps &taps_;
    std::function<bool()> receiving_;
    std::shared_ptr<LinkCheckTap> tap_;
    QComboBox *pattern_ = nullptr;
    QPushButton *reset_ = nullptr;
    QLabel *verdict_ = nullptr;
    QLabel *variant_ = nullptr;
    QSplitter *side_ = nullptr;
    EventListModel *events_ = nullptr;
    QTableView *eventView_ = nullptr;
    QLabel *leftOut_ = nullptr;
    TimelineChart *timeline_ = nullptr;
    std::vector<check::CheckEvent> taken_;
    std::uint64_t checkerLeftOutSeen_ = 0;
    report::StartTime started_;
    QPointer<Session> session_;
    TransmitPanel *transmit_ = nullptr;
    std::map<QString, QLineEdit *> fields_;
    QTimer refresh_;
    std::uint64_t lastBytes_ = 0;
};

// Adds "Link Check..." to `view`'s actions (its context menu shows them); one window at a
// time, raised when asked again. A new window starts with the pattern chosen last.
void offerLinkCheck(QWidget *view, ReceiveTaps &taps, std::function<bool()> receiving,
                    Session *session = nullptr);

} // namespace kdr740
