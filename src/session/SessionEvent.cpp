#include "SessionEvent.h"

namespace kdr740 {

const char *stepIdName(StepId id) {
    switch (id) {
    case StepId::OpenBySerial:
        return "open_by_serial";
    case StepId::SetBitMode:
        return "set_bit_mode";
    case StepId::SetLatencyTimer:
        return "set_latency_timer";
    case StepId::SetUsbParameters:
        return "set_usb_parameters";
    case StepId::SetFlowControl:
        return "set_flow_control";
    case StepId::FifoOpen:
        return "fifo_open";
    case StepId::ModeReset:
        return "mode_reset";
    case StepId::FifoClose:
        return "fifo_close";
    }
    return "";
}

QStringList informationLines(const SessionEvent &event) {
    using Kind = SessionEvent::Kind;
    switch (event.kind) {
    case Kind::Listing:
        return event.lines;
    case Kind::Step:
        if (event.ok)
            return {event.text + QStringLiteral(" : OK")};
        // A reason the operator can act on goes on a line of its own after the NG.
        if (!event.reason.isEmpty())
            return {event.text + QStringLiteral(" : NG"), event.reason};
        return {event.text + QStringLiteral(" : NG")};
    case Kind::EepromNote:
        return {event.text};
    case Kind::Sent:
        if (event.ok)
            return {QStringLiteral("SEND:") + event.text};
        // A write cut short by a slow or stalled board left part of the text at the board.
        if (event.written > 0)
            return {QStringLiteral("FT_Write ERROR"),
                    QStringLiteral("FT_Write: %1 of %2 bytes went out")
                        .arg(event.written)
                        .arg(event.total)};
        return {QStringLiteral("FT_Write ERROR")};
    case Kind::SendRefused:
        return {QStringLiteral("SEND NG: ") + event.text + QStringLiteral("; nothing sent")};
    case Kind::ReceptionStarted:
    case Kind::ReceptionHeld:
    case Kind::ReceptionResumed:
    case Kind::ReceptionFailed:
    case Kind::ReceptionEnded:
        // Reception speaks in the received-data view, not in the information log.
        break;
    }
    return {};
}

Step stepOf(const SessionEvent &event) {
    return Step{event.step, event.ok, informationLines(event).value(0), event.reason};
}

} // namespace kdr740
