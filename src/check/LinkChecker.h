// Checks a received byte stream against a pattern, without knowing where in the pattern the
// stream starts, and keeps the figures of a link check. Fed the bytes in order; not
// thread-safe (SharedLinkChecker is). Time comes in from the caller, so any clock will do.
// However the stream is cut into feeds the figures come out the same, and while a run goes
// on none of them ever goes down.
//
// Lock-on: the last 16 bytes follow the pattern in one variant (PRBS: every bit after the
// first n follows the recurrence from the bits before it, and the 16 bytes are not all equal;
// counters: whole words, each one more than the one before). lock_offset is where the run of
// pattern the first lock was found in began. Nothing before a lock goes unjudged: the
// pattern is run back from the lock point over the bytes since the search began (BackCheck
// has the rules), and their faults count like any others; the bytes at the start that do not
// follow it at all are the lead (lead <= lock_offset).
// A 16- or 32-bit counter whose low byte does not wrap in those 16 bytes reads just as well
// in the other byte order shifted by a byte. Then the bytes are kept until up to three wraps
// tell the two apart, both readings judge them, and the one that explains them better (fewer
// lost locks, then fewer faults, then the shorter lead) is taken; its figures show from then.
// A run too short to lock on is checked at its end if it follows the pattern throughout.
// Loss of lock: a burst is the 64 bytes from a wrong byte on; 16 wrong bytes in one burst
// lose the lock (lock_losses). The burst's bytes then count neither as checked nor as errors,
// and the search starts again at its first byte; regaining the lock counts a resync. So that
// no figure is withdrawn, a burst's counts show once it has ended without a loss (64 bytes
// on, or at finish()). A counter word that is
// wrong but followed by its own successor is a jump: forward a gap (missing = the words
// skipped, in bytes), backward a repeat, with no errors.
#pragma once

#include "BackCheck.h"
#include "CheckEvent.h"
#include "Figures.h"
#include "Pattern.h"
#include "PrbsEngine.h"
#include "Timeline.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kdr740::check {

class LinkChecker {
public:
    using Time = std::chrono::nanoseconds;

    static constexpr int kLockBytes = 16;
    static constexpr int kBurstBytes = 64;
    static constexpr int kBurstLoss = 16;
    // The pattern is run back at most this far from a lock point.
    static constexpr std::uint64_t kBackReach = 65536;
    // The rate is over the last second, in steps of this.
    static constexpr Time kRateStep = std::chrono::milliseconds(10);
    // A pause in the data this long is a stall in the event list.
    static constexpr Time kStallEvent = std::chrono::milliseconds(100);
    // Events not yet taken beyond this many are counted, not kept.
    static constexpr std::size_t kEventsKept = 100000;

    explicit LinkChecker(Pattern pattern = Pattern::None, Time now = Time{});

    // Everything starts afresh from `now`, with the same pattern.
    void reset(Time now);
    void setPattern(Pattern pattern, Time now);
    // The stream is known from its first byte: the pattern in `variant` from `start` (as
    // PatternSource takes it). Checked from byte 0 with no search, so bytes that follow the
    // pattern from anywhere else are wrong. Before the first feed.
    void expectFrom(Variant variant, std::uint64_t start);
    Pattern pattern() const { return pattern_; }

    void feed(const std::uint8_t *bytes, std::size_t count, Time now);
    // Time while closed is no stall. A checker starts open; data opens it.
    void setOpen(bool open, Time now);
    // Reception starts, and what it brings was sent since `since` (the last purge before it):
    // opens the checker there and, when nothing has come yet, counts the rate from there, so
    // bytes that waited in the queue do not count as arriving in no time.
    void startReception(Time since);
    // The run is over at `now`: a word cut short by the end is compared as far as it goes, an
    // open burst counts, time stops, and nothing more is taken until reset().
    void finish(Time now);
    bool finished() const { return finished_; }
    // The tool held reception for `duration`, up to `now`: that time is not the board's, so
    // it counts neither as a stall nor in the average rate. The start-up drain comes before
    // the start and is only recorded.
    void held(Time duration, CheckEvent::Hold why, Time now);

    Figures figures(Time now) const;
    // Events in the order they happened, once they are settled (a burst's errors when the
    // burst has ended without a loss), moved out of the checker.
    void takeEvents(std::vector<CheckEvent> &into);
    // Events that came while kEventsKept were waiting to be taken.
    std::uint64_t eventsLeftOut() const { return eventsLeftOut_; }
    const Timeline &timeline() const { return timeline_; }

private:
    struct Tally {
        std::uint64_t checked = 0;
        std::uint64_t errors = 0;
        std::uint64_t bit_errors = 0;
        std::uint64_t gaps = 0;
        std::uint64_t missing = 0;
        std::uint64_t repeats = 0;
        std::optional<std::uint64_t> firstError;
        void add(const Tally &other);
    };
    static constexpr int kRateSteps = 100;

    void countTime(std::size_t count, Time now);
    // Settled now, or with the open burst.
    void record(const CheckEvent &event);
    void publish(const CheckEvent &event);
    void endBurst();
    void noteStall(Time until);
    CheckEvent event(CheckEvent::Kind kind, std::uint64_t offset, std::uint64_t size) const;
    void process(const std::uint8_t *bytes, std::size_t count);

    // A counter word `value` at stream offset `at`, read in that byte order.
    struct CounterLock {
        std::uint64_t at = 0;
        std::uint32_t value = 0;
        bool bigEndian = false;
    };
    // How well a reading explains the bytes: less is better, in this order.
    struct Score {
        std::uint64_t lockLosses = 0;
        std::uint64_t faults = 0; // errors, gaps and repeats
        std::uint64_t from = 0;   // where its judging began
        bool operator<(const Score &other) const;
    };

    // Searching: returns the bytes used, up to and including the one that locked.
    std::size_t search(const std::uint8_t *bytes, std::size_t count);
    void startSearch();
    // Searched bytes stay while a lock may yet run back over them.
    void keep(const std::uint8_t *bytes, std::size_t count);
    bool searchPrbs();
    std::size_t searchPrbsBlocks(const std::uint8_t *bytes, std::size_t count);
    bool searchCounter();
    // Where running the pattern back from `lockAt` stops at the latest.
    std::uint64_t backFrom(std::uint64_t lockAt) const;
    void lockPrbs(Variant variant, std::uint64_t runStart);
    // The engine, for a stream whose bits from the next byte on begin with `ahead`.
    void startEngine(Variant variant, std::uint64_t ahead);
    void lockCounter(const CounterLock &lock, bool settled);
    // Locks at `lock`, its run up to offset_; returns where judging began.
    std::uint64_t lockCounterAt(const CounterLock &lock);
    void lockedAt(std::uint64_t runStart, std::uint64_t runChecked, Variant variant,
                  BackVerdict back);

    // Two readings of a counter that only a wrap tells apart.
    void openTwins(const CounterLock &lock);
    std::size_t keepForTwins(const std::uint8_t *bytes, std::size_t count);
    void settleTwins(bool atEnd);
    // Judges `kept` (from offset `from`) afresh, locked at `lock`; returns where judging began.
    std::uint64_t replay(const CounterLock &lock, const std::vector<std::uint8_t> &kept,
                         std::uint64_t from);
    Score trial(const CounterLock &lock, const std::vector<std::uint8_t> &kept,
                std::uint64_t from) const;
    // At the end: what never locked is checked if it follows the pattern throughout.
    void lockOnWhatCame();
    std::optional<CounterLock> counterThroughout(const std::vector<std::uint8_t> &came, int lead,
                                                 bool bigEndian) const;
    bool prbsThroughout(const std::vector<std::uint8_t> &came, Variant variant) const;

    // Locked: returns the bytes used; stops early when the lock is lost.
    std::size_t checkLocked(const std::uint8_t *bytes, std::size_t count);
    void checkChunk(const std::uint8_t *bytes, int count);
    void checkPrbsSlowly(const std::uint8_t *bytes, int count, std::uint64_t wrong);
    void checkWord(const std::uint8_t *word, const std::uint8_t *end);
    std::uint64_t counterExpect(int count) const;
    std::uint32_t readWord(const std::uint8_t *word) const;
    std::uint8_t wordByte(std::uint32_t value, int index) const;
    // One checked byte with its wrong bits; true when it loses the lock.
    bool verdict(std::uint8_t byte, std::uint8_t wrong);
    void noteError(std::uint8_t byte, std::uint8_t wrong);
    Tally &tally() { return burstOpen_ ? pending_ : committed_; }
    void loseLock(const std::uint8_t *rest, std::size_t restCount);
    // At the end: a suspect word and a part word compared with what was expected.
    void settleEnd();

    Pattern pattern_;
    int wordBytes_ = 0; // counters
    std::uint32_t wordMask_ = 0;
    PrbsTaps taps_{0, 0};

    // Time and rate.
    Time start_{};
    Time lastEvent_{};
    Time lastByte_{}; // or the start, before the first byte
    Time longestStall_{};
    Time heldTotal_{};
    Time now_{}; // of the feed under way
    bool open_ = true;
    bool finished_ = false;
    std::uint64_t bytes_ = 0;
    std::array<std::int64_t, kRateSteps> stepIds_{};
    std::array<std::uint64_t, kRateSteps> stepBytes_{};

    // The pattern: offset_ is the stream offset of the next byte it takes in.
    std::uint64_t offset_ = 0;
    Tally committed_;
    Tally pending_; // of the open burst
    std::uint64_t resyncs_ = 0;
    std::uint64_t lockLosses_ = 0;
    std::optional<std::uint64_t> lockOffset_;
    std::optional<std::uint64_t> lead_;
    bool locked_ = false;
    unsigned generation_ = 0; // changes on every lock and loss
    Variant variant_;

    // Search state.
    std::uint64_t searchStart_ = 0;
    std::uint64_t searched_ = 0;
    Bits128 ringMsb_ = 0;                 // last 16 bytes, newest lowest
    std::uint64_t regLsb_ = 0;            // last 8 bytes bit-reversed each, newest lowest
    std::uint64_t prbsRun_[2][2] = {};    // [msbFirst][inverted]: bits that followed
    std::uint32_t counterRun_[4][2] = {}; // [phase][bigEndian]: words that followed
    bool counterWrapped_[4][2] = {};
    std::vector<std::uint8_t> kept_; // searched bytes from keptFrom_ on
    std::uint64_t keptFrom_ = 0;
    Variant foundVariant_;      // PRBS
    std::uint64_t foundAt_ = 0; // where the run found began
    CounterLock foundCounter_;
    bool foundWrapped_ = false;

    // Twin readings of a counter: the one found and the other, bytes kept until settleAt_.
    bool twinsOpen_ = false;
    CounterLock lock_;
    CounterLock twin_;
    std::uint64_t settleAt_ = 0;
    int settleRounds_ = 0;
    bool trial_ = false; // a trial run judges one reading and never opens twins

    // Locked state.
    std::optional<PrbsEngine> engine_;
    std::uint32_t next_ = 0; // the counter's next word
    std::uint8_t carry_[4] = {};
    std::size_t carryLen_ = 0;
    bool suspect_ = false; // a counter word that may be a jump or a wrong word
    std::uint8_t suspectBytes_[4] = {};
    std::uint32_t suspectValue_ = 0;
    std::uint32_t suspectExpected_ = 0;
    bool burstOpen_ = false;
    std::uint64_t burstStart_ = 0;
    int burstLen_ = 0;
    int burstBad_ = 0;
    std::vector<std::uint8_t> burstBytes_;
    std::vector<CheckEvent> burstEvents_;
    std::uint64_t lostAt_ = 0; // where the lock was last lost

    std::vector<CheckEvent> events_;
    std::uint64_t eventsLeftOut_ = 0;
    Timeline timeline_;
};

} // namespace kdr740::check
