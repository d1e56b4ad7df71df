// One table of figures and limits with the verdict and shortfalls they must give, for every
// face that shows a verdict (the judge itself, the Link Check window, the command line).
#pragma once

#include "Judge.h"

#include <ostream>
#include <string>
#include <vector>

namespace kdr740::testing {

// Builds a list of named cases, each pairing a run's figures and limits with the shortfall texts
// expected of them. Most cases start from the clean run that lockedOn() makes, and with() applies
// one small change to it; those without data or without a pattern fill in a blank Figures instead.
// The two expectations are independent: the shortfalls follow from the case's own limits, the live
// state from the defaults. So a case can have no shortfalls and still be Faulty live, as with 3
// errors under a limit of 3.
struct JudgeCase {
    const char *name;
    check::Figures figures;
    check::Limits limits;
    // Empty when the run meets its limits.
    std::vector<std::string> shortfalls;
    // With the check's default limits: what the live window makes of it while data flows.
    enum class Live { Good, Faulty, Searching } live;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// JudgeCase. Without it a failing case would be shown as raw bytes.
inline void PrintTo(const JudgeCase &c, std::ostream *out) {
    *out << c.name;
}

inline check::Figures lockedOn(std::uint64_t bytes) {
    check::Figures f;
    f.pattern = check::Pattern::Prbs31;
    // Locked from the first byte, so every byte received was also checked.
    f.bytes = f.checked = bytes;
    f.lead = 0;
    f.lock_offset = 0;
    f.locked = true;
    // Well above the min_rate of 2 used below, so the rate adds no shortfall to a case built on
    // this run.
    f.average_rate = 40;
    return f;
}

// A clean locked run of 1000 bytes, changed.
inline check::Figures with(void (*change)(check::Figures &)) {
    // Each case changes its own fresh copy. `change` is a plain function pointer, so the lambdas
    // can't capture, and values such as 19 are written out again in the cases.
    check::Figures f = lockedOn(1000);
    change(f);
    return f;
}

inline std::vector<JudgeCase> judgeCases() {
    using Live = JudgeCase::Live;
    using std::chrono::milliseconds;
    // Each of these sets one field and leaves the rest at their defaults, so a case shows the
    // effect of a single limit.
    check::Limits rate;
    rate.min_rate = 2.0;
    check::Limits threeErrors;
    threeErrors.max_errors = 3;
    check::Limits oneResync;
    oneResync.max_resyncs = 1;
    check::Limits stall;
    stall.stall_limit = milliseconds(5000);
    check::Limits banner;
    banner.max_lead = 19;
    return {
        {"Clean", lockedOn(1000), rate, {}, Live::Good},
        {"NoData", check::Figures{}, {}, {"no data came"}, Live::Good},
        {"NoDataWhileSearching",
         [] {
             // With a pattern set, no data means the live window is still searching; in the case
             // above, without one, it stays Good.
             check::Figures f;
             f.pattern = check::Pattern::Counter8;
             return f;
         }(),
         {},
         {"no data came"},
         Live::Searching},
        {"NoPatternCountsOnlyTheRate",
         [] {
             check::Figures f;
             f.bytes = 10;
             f.average_rate = 1;
             return f;
         }(),
         rate,
         {"average_rate 1.00 MB/s < min_rate 2 MB/s"},
         Live::Good},
        {"NeverLocked",
         with([](check::Figures &f) {
             // The three fields change together to stay consistent: without a lock there is no
             // offset and nothing was checked. The 1000 bytes remain, so this is not the "no data
             // came" case.
             f.lock_offset.reset();
             f.locked = false;
             f.checked = 0;
         }),
         {},
         {"the data never followed prbs31"},
         Live::Searching},
        {"ErrorsWithinTheLimit",
         with([](check::Figures &f) { f.errors = 3; }),
         threeErrors,
         {},
         Live::Faulty},
        {"ErrorsAboveTheLimitAndLostData",
         with([](check::Figures &f) {
             // One above the limit of 3. Gaps and their missing bytes share one shortfall, while
             // errors and repeats get their own.
             f.errors = 4;
             f.gaps = 2;
             f.missing = 32;
             f.repeats = 1;
         }),
         threeErrors,
         {"errors 4 > max_errors 3", "gaps 2 (missing 32 bytes)", "repeats 1"},
         Live::Faulty},
        // No limit forgives lost data, however little.
        {"OneGapIsLostData",
         with([](check::Figures &f) {
             f.gaps = 1;
             f.missing = 4;
         }),
         threeErrors,
         {"gaps 1 (missing 4 bytes)"},
         Live::Faulty},
        // A PRBS that lost a block shows nothing but a resync.
        {"AResyncIsLostData",
         with([](check::Figures &f) {
             // One loss and one resync with `locked` still true: the pattern was lost and found
             // again.
             f.resyncs = 1;
             f.lock_losses = 1;
         }),
         {},
         {"resyncs 1 > max_resyncs 0"},
         Live::Faulty},
        {"AResyncWithinTheLimit",
         with([](check::Figures &f) {
             f.resyncs = 1;
             f.lock_losses = 1;
         }),
         oneResync,
         {},
         Live::Faulty},
        {"ALockLostAndNotFoundAgain",
         with([](check::Figures &f) {
             // A loss without a resync, so the allowance of one resync does not help. The 16
             // errors from offset 984 run to the end of the 1000 bytes.
             f.lock_losses = 1;
             f.locked = false;
             f.errors = 16;
             f.first_error_offset = 984;
         }),
         oneResync,
         {"errors 16 > max_errors 0", "the pattern was lost and not found again (lock_losses 1)"},
         Live::Faulty},
        // A stream cut in the middle of a word passes; anything more at the start does not.
        {"AWordCutShortAtTheStart",
         with([](check::Figures &f) {
             f.pattern = check::Pattern::Counter32;
             // A counter32 word has 4 bytes, so a cut inside one leaves at most 3 before the first
             // whole word.
             f.lead = 3;
             f.lock_offset = 3;
         }),
         {},
         {},
         Live::Good},
        {"MoreThanAWordCutShortAtTheStart",
         with([](check::Figures &f) {
             f.pattern = check::Pattern::Counter32;
             f.lead = 4;
             f.lock_offset = 4;
         }),
         {},
         {"lead 4 > max_lead 3"},
         Live::Faulty},
        {"ABannerWithinMaxLead",
         with([](check::Figures &f) {
             // Exactly at max_lead, which still passes. The live state is Faulty because the
             // default limits don't have this allowance.
             f.lead = 19;
             f.lock_offset = 19;
         }),
         banner,
         {},
         Live::Faulty},
        {"ABannerBeyondMaxLead",
         with([](check::Figures &f) {
             f.lead = 20;
             // Differs from the lead on purpose: the shortfall must quote 20, not 25.
             f.lock_offset = 25;
         }),
         banner,
         {"lead 20 > max_lead 19"},
         Live::Faulty},
        {"LessThanAWordIsNothingToCheck",
         [] {
             // Starts from blank figures, since lockedOn() would claim a lock that 3 bytes of a
             // 4-byte word can't give.
             check::Figures f;
             f.pattern = check::Pattern::Counter32;
             f.bytes = 3;
             return f;
         }(),
         {},
         {"nothing to check: 3 bytes are less than one counter32 word"},
         Live::Searching},
        {"AStallAtTheLimit",
         with([](check::Figures &f) { f.longest_stall = milliseconds(5000); }),
         stall,
         {"longest_stall 5000.0 ms reached stall_limit 5 s"},
         Live::Faulty},
        {"AStallBelowTheLimit",
         with([](check::Figures &f) { f.longest_stall = milliseconds(4999); }),
         stall,
         {},
         Live::Good},
    };
}

} // namespace kdr740::testing
