// A link checker shared between the thread that feeds it and the one that shows its figures.
#pragma once

#include "LinkChecker.h"

#include <functional>
#include <mutex>

namespace kdr740::check {

class SharedLinkChecker {
public:
    using Clock = std::function<LinkChecker::Time()>;
    // A steady clock.
    static Clock steadyClock();

    explicit SharedLinkChecker(Pattern pattern = Pattern::None, Clock clock = steadyClock());

    // The feeding thread; holds the lock for the check of these bytes only.
    void feed(const std::uint8_t *bytes, std::size_t count);

    Figures figures() const;
    void reset();
    void setPattern(Pattern pattern);
    // LinkChecker::expectFrom().
    void expectFrom(Variant variant, std::uint64_t start);
    void setOpen(bool open);
    // LinkChecker::startReception() at `age` before now.
    void startReception(LinkChecker::Time age);
    // LinkChecker::finish() now.
    void finish();
    // LinkChecker::held() up to now.
    void held(LinkChecker::Time duration, CheckEvent::Hold why);
    void takeEvents(std::vector<CheckEvent> &into);
    std::uint64_t eventsLeftOut() const;
    Timeline timeline() const;

private:
    mutable std::mutex mutex_;
    Clock clock_;
    LinkChecker checker_;
};

} // namespace kdr740::check
