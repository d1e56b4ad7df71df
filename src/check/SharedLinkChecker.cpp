/*
 * Puts one mutex around a LinkChecker and supplies the current time to the calls that need it.
 * Each call takes the lock, reads the clock where the checker wants a time, and forwards, so no
 * call sees another half done. Results are returned by value and stay usable after the lock is
 * gone.
 */
#include "SharedLinkChecker.h"

#include <chrono>

namespace kdr740::check {

SharedLinkChecker::Clock SharedLinkChecker::steadyClock() {
    // The epoch of this clock is arbitrary: only differences between its times mean anything.
    return [] {
        return std::chrono::duration_cast<LinkChecker::Time>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
}

// The checker's first time comes from clock_, so clock_ must stay declared before checker_:
// members are initialised in the order of their declaration.
SharedLinkChecker::SharedLinkChecker(Pattern pattern, Clock clock)
    : clock_(std::move(clock)), checker_(pattern, clock_()) {}

// The clock is read under the lock, so the checker sees time only move on.
void SharedLinkChecker::feed(const std::uint8_t *bytes, std::size_t count) {
    std::lock_guard lock(mutex_);
    checker_.feed(bytes, count, clock_());
}

Figures SharedLinkChecker::figures() const {
    std::lock_guard lock(mutex_);
    return checker_.figures(clock_());
}

void SharedLinkChecker::reset() {
    std::lock_guard lock(mutex_);
    checker_.reset(clock_());
}

void SharedLinkChecker::setPattern(Pattern pattern) {
    std::lock_guard lock(mutex_);
    checker_.setPattern(pattern, clock_());
}

void SharedLinkChecker::expectFrom(Variant variant, std::uint64_t start) {
    std::lock_guard lock(mutex_);
    checker_.expectFrom(variant, start);
}

void SharedLinkChecker::setOpen(bool open) {
    std::lock_guard lock(mutex_);
    checker_.setOpen(open, clock_());
}

void SharedLinkChecker::startReception(LinkChecker::Time age) {
    std::lock_guard lock(mutex_);
    // With the clock at 5 s and an age of 200 ms the checker is given 4.8 s, which may lie before
    // a time it was given earlier.
    checker_.startReception(clock_() - age);
}

void SharedLinkChecker::finish() {
    std::lock_guard lock(mutex_);
    checker_.finish(clock_());
}

void SharedLinkChecker::held(LinkChecker::Time duration, CheckEvent::Hold why) {
    std::lock_guard lock(mutex_);
    checker_.held(duration, why, clock_());
}

void SharedLinkChecker::takeEvents(std::vector<CheckEvent> &into) {
    std::lock_guard lock(mutex_);
    checker_.takeEvents(into);
}

std::uint64_t SharedLinkChecker::eventsLeftOut() const {
    std::lock_guard lock(mutex_);
    return checker_.eventsLeftOut();
}

Timeline SharedLinkChecker::timeline() const {
    std::lock_guard lock(mutex_);
    return checker_.timeline();
}

} // namespace kdr740::check
