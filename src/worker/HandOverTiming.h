// The hand-over's timing, in one place; tests shrink it so that batches end quickly.
#pragma once

#include <chrono>

struct HandOverTiming {
    // How long the UI goes on carrying out passes before it lets its event loop run: short
    // enough for input and painting to keep their pace, long enough to fold many passes.
    std::chrono::microseconds batchBudget{4000};
    // How long the UI waits for the next pass within a batch. A pass that finds data queued
    // takes the worker microseconds; one that finds none ends the batch after this wait.
    std::chrono::microseconds nextPassWait{1000};
    // How long either side yields before it sleeps on a condition variable. Waking a thread
    // whose core has gone idle costs far more than a pass (a halted virtual CPU, a deep
    // sleep state); yielding keeps the core awake, and gives it up at once to any other
    // thread that wants it.
    std::chrono::microseconds spin{50};
};
