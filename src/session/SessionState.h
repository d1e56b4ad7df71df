// Where a device session stands.
#pragma once

namespace kdr740 {

enum class SessionState {
    Closed,    // no worker runs; a chip may still be held after a failed step
    Opening,   // the open sequence runs
    Receiving, // open, the worker hands its passes over
    Paused,    // open, the sink is full: the worker is held until resume()
    Stopping,  // the worker is being stopped; its hand-overs are still carried out
    Exited,    // shut down for good: the program is ending
};

const char *stateName(SessionState state);

} // namespace kdr740
