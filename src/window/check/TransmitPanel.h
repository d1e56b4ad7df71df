// The Link Check window's Transmit part: streams the chosen pattern to the board while the
// receive side is checked, so a board that echoes, or firmware that checks what it gets, is
// tested both ways from the window. The writes go from the transmitter's own thread, taking
// turns with FIFO SND; the window never waits for the board, except while the chip closes.
#pragma once

#include "Pattern.h"
#include "PatternTransmitter.h"
#include "SessionState.h"

#include <QGroupBox>
#include <QTimer>

#include <functional>
#include <map>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;

namespace kdr740 {

class Session;

class TransmitPanel : public QGroupBox {
    Q_OBJECT
public:
    // `pattern` gives the pattern chosen in the window when transmission starts.
    TransmitPanel(Session &session, std::function<check::Pattern()> pattern,
                  QWidget *parent = nullptr,
                  PatternTransmitter::Clock clock = PatternTransmitter::steadyClock());
    ~TransmitPanel() override;

    static constexpr int kRefreshMs = 250;
    // A board that takes nothing for this long ends the transmission, as it ends a check.
    static constexpr std::chrono::seconds kStallLimit{5};

    QCheckBox *onBox() const { return on_; }
    // MB/s; 0: as fast as the board takes it.
    QDoubleSpinBox *rateBox() const { return rate_; }
    // The variant sent, where it fits the pattern: LSB first and inverted for PRBS,
    // big-endian for counter16 and counter32.
    QCheckBox *lsbFirstBox() const { return lsbFirst_; }
    QCheckBox *invertedBox() const { return inverted_; }
    QCheckBox *bigEndianBox() const { return bigEndian_; }
    // A send figure's field, by its name with "sent_" before it ("sent_bytes").
    QLineEdit *field(const QString &name) const;
    QLabel *statusLabel() const { return status_; }
    const PatternTransmitter &transmitter() const { return transmitter_; }
    void refresh();
    // Stops and waits for the write under way: the window is closing.
    void stop();

private:
    void toggled(bool on);
    void stateChanged(SessionState state);
    void endedByItself(PatternTransmitter::End end);

    Session &session_;
    std::function<check::Pattern()> pattern_;
    PatternTransmitter transmitter_;
    QCheckBox *on_ = nullptr;
    QDoubleSpinBox *rate_ = nullptr;
    QCheckBox *lsbFirst_ = nullptr;
    QCheckBox *inverted_ = nullptr;
    QCheckBox *bigEndian_ = nullptr;
    QLabel *status_ = nullptr;
    std::map<QString, QLineEdit *> fields_;
    QTimer refresh_;
};

} // namespace kdr740
