/*
 * Maps a session state to a fixed lower-case word; the switch has no default, so a value outside
 * the enum comes back as "?".
 */
#include "SessionState.h"

namespace kdr740 {

const char *stateName(SessionState state) {
    switch (state) {
    case SessionState::Closed:
        return "closed";
    case SessionState::Opening:
        return "opening";
    case SessionState::Receiving:
        return "receiving";
    case SessionState::Paused:
        return "paused";
    case SessionState::Stopping:
        return "stopping";
    case SessionState::Exited:
        return "exited";
    }
    return "?";
}

} // namespace kdr740
