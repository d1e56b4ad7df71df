/*
 * Lets the operator start and stop a pattern transmission and shows its figures. Ticking the box
 * leads to toggled(), which reads the settings once and starts the transmitter; its writes reach
 * the session through the callback given in the constructor. An end reported by the writer's
 * thread is queued to this one and handled in endedByItself(). A timer calls refresh(), which
 * copies the figures into the fields and decides which controls are enabled. The session must
 * outlive the panel, since both the panel and the callback hold a reference to it.
 */
#include "TransmitPanel.h"

#include "SendFigures.h"
#include "Session.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <initializer_list>

namespace kdr740 {

namespace {

QString figureText(const check::SendFigureInfo &info, const check::SendFigures &f) {
    return QString::fromStdString(check::figureText(info.unit, info.value(f)));
}

// Gives both the label and the key in fields_, so the constructor and refresh() must build it the
// same way.
QString fieldName(const check::SendFigureInfo &info) {
    return QStringLiteral("sent_") + QLatin1String(info.name.data(), qsizetype(info.name.size()));
}

} // namespace

TransmitPanel::TransmitPanel(Session &session, std::function<check::Pattern()> pattern,
                             QWidget *parent, PatternTransmitter::Clock clock)
    : QGroupBox(tr("Transmit"), parent), session_(session), pattern_(std::move(pattern)),
      transmitter_(
          [&session](const std::uint8_t *bytes, std::uint32_t count, std::uint32_t &written,
                     const std::atomic<bool> &stop) {
              // Runs on the writer's thread, not the window's. The stop flag is passed on so that
              // a turn can see a stop request.
              return session.writeTurn(bytes, count, written, stop);
          },
          std::move(clock)) {
    on_ = new QCheckBox(tr("&Send the pattern to the board"), this);
    on_->setAccessibleName(QStringLiteral("transmit"));
    rate_ = new QDoubleSpinBox(this);
    rate_->setAccessibleName(QStringLiteral("transmit rate"));
    rate_->setRange(0, 1000);
    rate_->setDecimals(1);
    rate_->setSuffix(tr(" MB/s"));
    // Shown in place of the number at the minimum, 0, which toggled() treats as no rate limit.
    rate_->setSpecialValueText(tr("full speed"));
    rate_->setToolTip(tr("At most this fast; full speed: as fast as the board takes it"));
    lsbFirst_ = new QCheckBox(tr("&LSB first"), this);
    inverted_ = new QCheckBox(tr("&Inverted"), this);
    bigEndian_ = new QCheckBox(tr("&Big-endian"), this);
    lsbFirst_->setToolTip(tr("PRBS: the first bit of each byte is its lowest"));
    inverted_->setToolTip(tr("PRBS: every bit inverted"));
    bigEndian_->setToolTip(tr("counter16, counter32: each word's highest byte first"));
    status_ = new QLabel(this);
    status_->setAccessibleName(QStringLiteral("transmit status"));

    auto *top = new QHBoxLayout;
    top->addWidget(on_, 1);
    auto *rateLabel = new QLabel(tr("&Rate:"), this);
    rateLabel->setBuddy(rate_);
    top->addWidget(rateLabel);
    top->addWidget(rate_);
    auto *variant = new QHBoxLayout;
    for (QCheckBox *box : {lsbFirst_, inverted_, bigEndian_})
        variant->addWidget(box);
    variant->addStretch(1);
    auto *form = new QFormLayout;
    for (const check::SendFigureInfo &info : check::kSendFigureTable) {
        const QString name = fieldName(info);
        auto *field = new QLineEdit(this);
        field->setReadOnly(true);
        field->setAlignment(Qt::AlignRight);
        field->setAccessibleName(name);
        field->setToolTip(QLatin1String(info.meaning.data(), qsizetype(info.meaning.size())));
        form->addRow(name, field);
        // The map only finds the fields again by name; as child widgets they belong to the panel.
        fields_[name] = field;
    }
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(variant);
    layout->addWidget(status_);
    layout->addLayout(form);

    // Off the writer's thread, onto this one; dropped if the panel has gone.
    transmitter_.onEnded = [this](PatternTransmitter::End end) {
        QMetaObject::invokeMethod(
            this, [this, end] { endedByItself(end); }, Qt::QueuedConnection);
    };
    connect(on_, &QCheckBox::toggled, this, &TransmitPanel::toggled);
    // The chip is about to close: the writer ends first, whoever closes it.
    connect(&session_, &Session::closing, this, [this] {
        transmitter_.stop();
        on_->setChecked(false);
        refresh();
    });
    connect(&session_, &Session::stateChanged, this, &TransmitPanel::stateChanged);
    connect(&refresh_, &QTimer::timeout, this, &TransmitPanel::refresh);
    // The signal reports changes only, so the state at construction is applied by hand.
    stateChanged(session_.state());
    refresh();
    refresh_.start(kRefreshMs);
}

TransmitPanel::~TransmitPanel() {
    // The writer must end while the panel's members still exist, because its end callback uses
    // this object.
    transmitter_.stop();
}

QLineEdit *TransmitPanel::field(const QString &name) const {
    const auto found = fields_.find(name);
    return found == fields_.end() ? nullptr : found->second;
}

void TransmitPanel::stop() {
    transmitter_.stop();
    on_->setChecked(false);
    refresh();
}

// Also runs when code changes the tick, as setChecked() emits the same signal. Turning off only
// asks the writer to stop, so the window does not wait here; stop() is the call that waits.
void TransmitPanel::toggled(bool on) {
    if (!on) {
        transmitter_.requestStop();
        refresh();
        return;
    }
    // A start needs Receiving and no writer still at work. Otherwise the tick is taken back, which
    // enters this method again with false.
    if (transmitter_.running() || session_.state() != SessionState::Receiving) {
        on_->setChecked(false);
        return;
    }
    PatternTransmitter::Settings settings;
    settings.pattern = pattern_();
    // A box that does not fit the pattern is ignored, not refused: with a counter pattern msbFirst
    // stays true even if LSB first is ticked. Byte order counts only for words of more than one
    // byte.
    settings.variant.msbFirst = !(check::isPrbs(settings.pattern) && lsbFirst_->isChecked());
    settings.variant.inverted = check::isPrbs(settings.pattern) && inverted_->isChecked();
    settings.variant.bigEndian =
        check::counterBytes(settings.pattern) > 1 && bigEndian_->isChecked();
    // At 0 the rate keeps the default of Settings. With one decimal, the lowest limit that can be
    // set is 0.1 MB/s.
    if (rate_->value() > 0)
        settings.rate = rate_->value();
    settings.stallLimit = kStallLimit;
    transmitter_.start(settings);
    status_->setText(
        tr("Sending %1")
            .arg(QString::fromStdString(check::describe(settings.pattern, settings.variant))));
    refresh();
}

void TransmitPanel::stateChanged(SessionState state) {
    const bool open = state == SessionState::Receiving || state == SessionState::Paused;
    // Unticking goes through toggled(false), which requests the stop. Pausing counts as open, so
    // it leaves a running transmission alone.
    if (!open && on_->isChecked())
        on_->setChecked(false);
    on_->setEnabled(open);
    // While the writer is still running, the status text is left as it is.
    if (!open && !transmitter_.running())
        status_->setText(tr("FIFO OPEN a board to send to it"));
    else if (open && !transmitter_.running() && !on_->isChecked())
        status_->setText(QString());
}

void TransmitPanel::endedByItself(PatternTransmitter::End end) {
    // The text is set before the box is unticked; toggled(false) does not touch the status, so the
    // reason stays readable. It lasts until a new start or a state change replaces it.
    if (end == PatternTransmitter::End::Failed)
        status_->setText(tr("FT_Write failed after %1 bytes").arg(transmitter_.figures().bytes));
    else if (end == PatternTransmitter::End::Stalled)
        status_->setText(tr("The board took no data for %1 s (%2 bytes went)")
                             .arg(std::chrono::duration<double>(kStallLimit).count())
                             .arg(transmitter_.figures().bytes));
    on_->setChecked(false);
    refresh();
}

void TransmitPanel::refresh() {
    const check::SendFigures f = transmitter_.figures();
    for (const check::SendFigureInfo &info : check::kSendFigureTable) {
        // Never null here: the constructor made a field for each entry of this same table.
        QLineEdit *shown = field(fieldName(info));
        const QString text = figureText(info, f);
        // Rewriting the same text would drop a selection the operator has made in the field.
        if (shown->text() != text)
            shown->setText(text);
    }
    // A stop asked for ends with the write under way; the box waits for it.
    const bool running = transmitter_.running();
    const bool open =
        session_.state() == SessionState::Receiving || session_.state() == SessionState::Paused;
    // After an untick with a write still under way, the box is unticked and the writer running, so
    // the box is disabled. The first refresh after the writer ends enables it again. The settings
    // below are locked meanwhile because they are read only at the start.
    on_->setEnabled(open && (on_->isChecked() || !running));
    for (QWidget *setting :
         std::initializer_list<QWidget *>{rate_, lsbFirst_, inverted_, bigEndian_})
        setting->setEnabled(!running);
}

} // namespace kdr740
