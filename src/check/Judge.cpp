/*
 * Compares the figures of a check, a send or an echo with what is allowed and collects each
 * shortfall as a kind and a finished text. The three judges share no state and don't stop at the
 * first finding, so one result can hold several; an empty list means nothing fell short. The kind
 * counts as much as the text, since waiting() decides by it alone.
 */
#include "Judge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kdr740::check {

namespace {

// Texts beyond 199 characters are cut. The values pass through C varargs, so strings must come as
// c_str() and 64-bit counts through wide().
std::string format(const char *pattern, auto... values) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// std::uint64_t is unsigned long on some platforms, while %llu needs exactly this type.
unsigned long long wide(std::uint64_t value) {
    return static_cast<unsigned long long>(value);
}

// A rate below a limit, with enough digits that it never reads as the limit itself.
std::string rateText(double rate, double limit) {
    char text[64];
    // With a limit of 20, a rate of 19.999 would round to "20.00" at two digits; reading the text
    // back shows that, and three digits give "19.999".
    for (int digits = 2; digits < 12; ++digits) {
        std::snprintf(text, sizeof text, "%.*f", digits, rate);
        if (std::strtod(text, nullptr) < limit)
            break;
    }
    return text;
}

} // namespace

// True only when something fell short and all of it is missing data or a missing lock; a single
// Fault or Limit makes it false.
bool Judgement::waiting() const {
    for (const Shortfall &s : shortfalls)
        if (s.kind != Shortfall::Kind::NoData && s.kind != Shortfall::Kind::NoLock)
            return false;
    return !shortfalls.empty();
}

std::vector<std::string> Judgement::texts() const {
    std::vector<std::string> texts;
    for (const Shortfall &s : shortfalls)
        texts.push_back(s.text);
    return texts;
}

std::uint64_t defaultMaxLead(Pattern pattern) {
    // A stream may begin inside a word, so a four-byte counter may have 3 bytes before its first
    // whole word. Where counterBytes() gives less than 1, max() makes the result 0 instead of a
    // negative number that would wrap to a huge lead.
    return std::uint64_t(std::max(1, counterBytes(pattern)) - 1);
}

Judgement judge(const Figures &f, const Limits &limits) {
    Judgement j;
    auto add = [&j](Shortfall::Kind kind, std::string text) {
        j.shortfalls.push_back({kind, std::move(text)});
    };
    using Kind = Shortfall::Kind;
    const std::string name(patternName(f.pattern));
    if (f.bytes == 0) {
        add(Kind::NoData, "no data came");
    } else if (f.pattern != Pattern::None && f.bytes <= defaultMaxLead(f.pattern)) {
        // For a four-byte counter this takes 1 to 3 bytes. It counts as NoData, not NoLock, since
        // so few bytes can't show whether the pattern is there.
        add(Kind::NoData, format("nothing to check: %llu bytes are less than one %s word",
                                 wide(f.bytes), name.c_str()));
    } else if (f.pattern != Pattern::None) {
        if (!f.lock_offset)
            add(Kind::NoLock, format("the data never followed %s", name.c_str()));
        const std::uint64_t maxLead = limits.max_lead.value_or(defaultMaxLead(f.pattern));
        // A lead not yet known is passed over here.
        if (f.lead && *f.lead > maxLead)
            add(Kind::Fault, format("lead %llu > max_lead %llu", wide(*f.lead), wide(maxLead)));
        if (f.errors > limits.max_errors)
            add(Kind::Fault,
                format("errors %llu > max_errors %llu", wide(f.errors), wide(limits.max_errors)));
        // Lost or doubled data is never within limits: a FIFO link must not do it.
        if (f.gaps > 0)
            add(Kind::Fault,
                format("gaps %llu (missing %llu bytes)", wide(f.gaps), wide(f.missing)));
        if (f.repeats > 0)
            add(Kind::Fault, format("repeats %llu", wide(f.repeats)));
        if (f.resyncs > limits.max_resyncs)
            add(Kind::Fault, format("resyncs %llu > max_resyncs %llu", wide(f.resyncs),
                                    wide(limits.max_resyncs)));
        // A loss not followed by a resync: whatever came after it was never checked.
        if (f.lock_losses > f.resyncs)
            add(Kind::Fault, format("the pattern was lost and not found again (lock_losses %llu)",
                                    wide(f.lock_losses)));
    }
    // Tested whatever the branches above found: with no bytes and a min_rate set, the list holds
    // both NoData and Limit, so waiting() is false.
    if (limits.min_rate && f.average_rate < *limits.min_rate)
        add(Kind::Limit,
            format("average_rate %s MB/s < min_rate %g MB/s",
                   rateText(f.average_rate, *limits.min_rate).c_str(), *limits.min_rate));
    // Reaching the limit is enough, unlike the maximums above, which must be exceeded.
    if (limits.stall_limit && f.longest_stall >= *limits.stall_limit)
        add(Kind::Limit, format("longest_stall %.1f ms reached stall_limit %g s",
                                std::chrono::duration<double, std::milli>(f.longest_stall).count(),
                                std::chrono::duration<double>(*limits.stall_limit).count()));
    return j;
}

Judgement judgeSending(const SendFigures &sent, const Sending &sending, const Limits &limits) {
    Judgement j;
    auto add = [&j](Shortfall::Kind kind, std::string text) {
        j.shortfalls.push_back({kind, std::move(text)});
    };
    using Kind = Shortfall::Kind;
    // At most one of these three is added. A stall comes first because it explains the missing
    // bytes, and it is told even after an early stop, which excuses the other two.
    if (sending.stalled && sending.stall_limit)
        add(Kind::Limit,
            format("the board took no data for %g s (%llu bytes went)",
                   std::chrono::duration<double>(*sending.stall_limit).count(), wide(sent.bytes)));
    else if (sending.asked && sent.bytes < *sending.asked && !sending.stopped_early)
        add(Kind::Fault, format("only %llu of the %llu bytes asked for went", wide(sent.bytes),
                                wide(*sending.asked)));
    else if (!sending.asked && sent.bytes == 0 && !sending.stopped_early)
        add(Kind::NoData, "the board took no data");
    if (limits.min_rate && sent.average_rate < *limits.min_rate)
        add(Kind::Limit,
            format("sent average_rate %s MB/s < min_rate %g MB/s",
                   rateText(sent.average_rate, *limits.min_rate).c_str(), *limits.min_rate));
    return j;
}

Judgement judgeEcho(const Echo &echo) {
    Judgement j;
    using Kind = Shortfall::Kind;
    // The test also keeps the unsigned subtraction from wrapping: 97 back of 100 sent gives 3.
    if (echo.back < echo.sent)
        j.shortfalls.push_back({Kind::Fault, format("%llu of %llu bytes never came back",
                                                    wide(echo.sent - echo.back), wide(echo.sent))});
    if (echo.extra > 0)
        j.shortfalls.push_back({Kind::Fault, format("%llu bytes came back beyond the %llu sent",
                                                    wide(echo.extra), wide(echo.sent))});
    // The text must read on from "looks". It is joined directly, so format()'s length limit
    // doesn't apply.
    if (echo.looks_like)
        j.shortfalls.push_back({Kind::Fault, "what came back looks " + *echo.looks_like});
    return j;
}

} // namespace kdr740::check
