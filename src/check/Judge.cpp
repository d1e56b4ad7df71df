#include "Judge.h"

#include <cstdio>

namespace kdr740::check {

namespace {

std::string format(const char *pattern, auto... values) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

unsigned long long wide(std::uint64_t value) {
    return static_cast<unsigned long long>(value);
}

} // namespace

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

Judgement judge(const Figures &f, const Limits &limits) {
    Judgement j;
    auto add = [&j](Shortfall::Kind kind, std::string text) {
        j.shortfalls.push_back({kind, std::move(text)});
    };
    using Kind = Shortfall::Kind;
    if (f.bytes == 0) {
        add(Kind::NoData, "no data came");
    } else if (f.pattern != Pattern::None) {
        if (!f.lock_offset)
            add(Kind::NoLock,
                format("the data never followed %s", std::string(patternName(f.pattern)).c_str()));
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
    if (limits.min_rate && f.average_rate < *limits.min_rate)
        add(Kind::Limit,
            format("average_rate %.2f MB/s < min_rate %g MB/s", f.average_rate, *limits.min_rate));
    if (limits.stall_limit && f.longest_stall >= *limits.stall_limit)
        add(Kind::Limit, format("longest_stall %.1f ms reached stall_limit %g s",
                                std::chrono::duration<double, std::milli>(f.longest_stall).count(),
                                std::chrono::duration<double>(*limits.stall_limit).count()));
    return j;
}

} // namespace kdr740::check
