// What a session reports, typed. Each face renders it in its own way: the window as the log
// lines it has always shown, the command line as JSON; none reads another's text.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace kdr740 {

// The steps of an open and a close, each with one id whether it succeeds or fails.
enum class StepId {
    OpenBySerial,
    SetBitMode,
    SetLatencyTimer,
    SetUsbParameters,
    SetFlowControl,
    FifoOpen,
    ModeReset,
    FifoClose,
};

// "open_by_serial", "set_bit_mode", ...: stable names for scripts.
const char *stepIdName(StepId id);

struct SessionEvent {
    enum class Kind {
        Listing,          // the device listing an open starts with: `lines`
        Step,             // `step` done, `ok`; `text` its name as logged; `reason` on failure
        EepromNote,       // the chip's EEPROM keeps it out of 245 FIFO mode: `text`
        ReceptionStarted, // the start-up drain is over
        ReceptionHeld,    // the sink is full: reception waits for resume()
        ReceptionResumed, // the sink took the held pass
        ReceptionFailed,  // the worker reported a failure: `text` is its line
        ReceptionEnded,   // the worker has ended; `text` is why ("stopped", or its failure)
        Sent,             // a send: `ok`, `written` of `total` bytes; `text` as the log shows it
        SendRefused,      // nothing was sent: `text` is why
    };

    static SessionEvent of(Kind kind) {
        SessionEvent event;
        event.kind = kind;
        return event;
    }

    Kind kind = Kind::Listing;
    StepId step = StepId::OpenBySerial;
    bool ok = false;
    QString text;
    // A failed step: the device layer's own words, when it had any.
    QString reason;
    QStringList lines;
    std::uint32_t written = 0;
    std::uint32_t total = 0;
};

// The information log's lines for `event`, exactly as the window has always shown them.
QStringList informationLines(const SessionEvent &event);

// A step of an open or a close, as the session reported it.
struct Step {
    StepId id;
    bool ok = false;
    QString line;   // as the window's log shows it ("FT_SetLatencyTimer : OK")
    QString reason; // on failure, the device layer's own words when it had any
};

// A Step event as a step.
Step stepOf(const SessionEvent &event);

} // namespace kdr740
