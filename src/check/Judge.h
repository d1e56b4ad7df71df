// The one judge of a link check: figures and limits in, verdict and shortfalls out. The
// window's verdict line and the command line's exit status both come from here.
#pragma once

#include "Figures.h"
#include "SendFigures.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kdr740::check {

// Named as the command line's JSON names them.
struct Limits {
    std::uint64_t max_errors = 0;
    // Each resync is a block of data lost or doubled, so none is allowed unless asked for.
    std::uint64_t max_resyncs = 0;
    std::optional<double> min_rate;                      // MB/s
    std::optional<std::chrono::nanoseconds> stall_limit; // a stall this long fails
    // Bytes at the start that may not follow the pattern; none: less than one word of it,
    // so only a stream cut in the middle of a word passes.
    std::optional<std::uint64_t> max_lead;
};

// What a check is judged by unless told otherwise, by the command line's check and the Link
// Check window alike: no wrong byte, no resync, no stall of 5 s, and no lead beyond a word
// cut short.
inline constexpr Limits kDefaultLimits{
    .max_errors = 0,
    .max_resyncs = 0,
    .min_rate = std::nullopt,
    .stall_limit = std::chrono::seconds(5),
    .max_lead = std::nullopt,
};

// The lead a run may have unless told otherwise: a word of the pattern cut short.
std::uint64_t defaultMaxLead(Pattern pattern);

struct Shortfall {
    enum class Kind {
        NoData, // nothing came, or less than one word of the pattern
        NoLock, // data came, but the pattern was never found
        Fault,  // the data was wrong, lost, doubled, or the pattern was lost
        Limit,  // a limit on the rate or a stall
    };
    Kind kind;
    std::string text;
};

struct Judgement {
    std::vector<Shortfall> shortfalls;

    bool pass() const { return shortfalls.empty(); }
    // Nothing wrong yet: no data, or the pattern not found yet. Only a run that has ended
    // fails for that; a live view is still waiting.
    bool waiting() const;
    std::vector<std::string> texts() const;
};

Judgement judge(const Figures &figures, const Limits &limits);

// How a stream the run sent itself went, beyond its figures.
struct Sending {
    std::optional<std::uint64_t> asked; // bytes asked for; none: for a time
    bool stalled = false;               // the board took nothing for the stall limit
    std::optional<std::chrono::nanoseconds> stall_limit;
    bool stopped_early = false; // the run ended before the stream did (a failure elsewhere)
};
// The send side: the board must take what was asked (anything at all in a timed run),
// and keep taking it; min_rate applies to the rate sent.
Judgement judgeSending(const SendFigures &sent, const Sending &sending, const Limits &limits);

// What came back of a stream the run sent: all of it, and nothing more.
struct Echo {
    std::uint64_t sent = 0;
    std::uint64_t back = 0;  // of what was sent
    std::uint64_t extra = 0; // beyond it
    std::optional<std::string> looks_like;
};
Judgement judgeEcho(const Echo &echo);

} // namespace kdr740::check
