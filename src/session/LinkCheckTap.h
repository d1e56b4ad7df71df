// Feeds a link checker with what the receive worker reads.
#pragma once

#include "ReceiveTaps.h"
#include "SharedLinkChecker.h"

namespace kdr740 {

// Passes bytes, start and holds straight to the checker it owns, on the calling thread.
class LinkCheckTap : public ReceiveTap {
public:
    // Begins with Pattern::None; another pattern can only be set through checker().
    explicit LinkCheckTap(check::SharedLinkChecker::Clock clock)
        : checker_(check::Pattern::None, std::move(clock)) {}
    void take(const std::uint8_t *bytes, std::size_t count) override {
        checker_.feed(bytes, count);
    }
    void start(std::chrono::nanoseconds sinceDrain) override {
        checker_.startReception(sinceDrain);
    }
    // Any reason other than StartUpDrain is told as ViewBusy, so a new ReceptionHold value would
    // land there too.
    void held(std::chrono::nanoseconds duration, ReceptionHold why) override {
        checker_.held(duration, why == ReceptionHold::StartUpDrain
                                    ? check::CheckEvent::Hold::StartUpDrain
                                    : check::CheckEvent::Hold::ViewBusy);
    }
    check::SharedLinkChecker &checker() { return checker_; }

private:
    check::SharedLinkChecker checker_;
};

} // namespace kdr740
