#include "BackCheck.h"

#include "LinkChecker.h"

#include <algorithm>
#include <bit>

namespace kdr740::check {

namespace {

// Byte verdicts in backward order, under the burst rule.
class Backward {
public:
    Backward(std::uint64_t lockAt, int unit) : oldest_(lockAt), lockAt_(lockAt), unit_(unit) {}

    // The byte before the last one judged, with its wrong bits; false once the pattern no
    // longer holds there.
    bool judge(std::uint8_t received, std::uint8_t wrong) {
        const std::uint64_t offset = --oldest_;
        if (!open_) {
            if (wrong == 0) {
                ++settled_.checked;
                return true;
            }
            // The burst runs from the end of the word: its bytes after this one move in.
            open_ = true;
            start_ = wordEnd(offset);
            burst_ = {};
            burst_.checked = start_ - offset - 1;
            settled_.checked -= burst_.checked;
            length_ = static_cast<int>(burst_.checked);
            bad_ = 0;
            badWords_ = 0;
            lastBadWord_ = ~std::uint64_t{0};
        }
        ++length_;
        ++burst_.checked;
        if (wrong != 0) {
            ++bad_;
            const std::uint64_t word = (lockAt_ - 1 - offset) / std::uint64_t(unit_);
            if (word != lastBadWord_)
                ++badWords_;
            lastBadWord_ = word;
            ++burst_.errors;
            burst_.bit_errors += std::uint64_t(std::popcount(wrong));
            burst_.firstError = offset;
            CheckEvent e;
            e.kind = CheckEvent::Kind::Error;
            e.offset = offset;
            e.size = 1;
            e.shown = 1;
            e.expected[0] = static_cast<std::uint8_t>(received ^ wrong);
            e.received[0] = received;
            burst_.events.push_back(e);
        }
        if (bad_ >= LinkChecker::kBurstLoss)
            return false;
        // Counters: a burst ends with a whole word, so the next one starts at a word's end.
        if (length_ >= LinkChecker::kBurstBytes && (lockAt_ - oldest_) % unit_ == 0)
            settle();
        return true;
    }

    // A counter's jump, placed at `offset`.
    void jump(CheckEvent::Kind kind, std::uint64_t offset, std::uint64_t size) {
        BackVerdict &part = open_ ? burst_ : settled_;
        if (kind == CheckEvent::Kind::Gap) {
            ++part.gaps;
            part.missing += size;
        } else {
            ++part.repeats;
        }
        CheckEvent e;
        e.kind = kind;
        e.offset = offset;
        e.size = size;
        part.events.push_back(e);
    }

    // The burst showed the pattern does not hold: it and all before it are not the pattern.
    BackVerdict lost() { return verdict(start_); }

    // No more bytes: an open burst of mostly wrong bytes is not the pattern either.
    BackVerdict ranOut() {
        if (open_) {
            if (badWords_ >= 2 && 2 * bad_ > length_)
                return verdict(start_);
            settle();
        }
        return verdict(oldest_);
    }

private:
    std::uint64_t wordEnd(std::uint64_t offset) const {
        return lockAt_ - (lockAt_ - offset - 1) / std::uint64_t(unit_) * std::uint64_t(unit_);
    }

    void settle() {
        settled_.checked += burst_.checked;
        settled_.errors += burst_.errors;
        settled_.bit_errors += burst_.bit_errors;
        settled_.gaps += burst_.gaps;
        settled_.missing += burst_.missing;
        settled_.repeats += burst_.repeats;
        if (burst_.firstError)
            settled_.firstError = burst_.firstError;
        settled_.events.insert(settled_.events.end(), burst_.events.begin(), burst_.events.end());
        burst_ = {};
        open_ = false;
    }

    BackVerdict verdict(std::uint64_t from) {
        BackVerdict v = std::move(settled_);
        v.from = from;
        // Into stream order, wrong bytes side by side as one error as the forward check has them.
        std::reverse(v.events.begin(), v.events.end());
        std::vector<CheckEvent> merged;
        for (const CheckEvent &e : v.events) {
            CheckEvent *last = merged.empty() ? nullptr : &merged.back();
            if (last && e.kind == CheckEvent::Kind::Error && last->kind == e.kind &&
                last->offset + last->size == e.offset && last->shown < CheckEvent::kShownBytes) {
                last->expected[last->shown] = e.expected[0];
                last->received[last->shown] = e.received[0];
                ++last->shown;
                ++last->size;
            } else {
                merged.push_back(e);
            }
        }
        v.events = std::move(merged);
        return v;
    }

    std::uint64_t oldest_; // the oldest byte judged so far
    std::uint64_t lockAt_;
    int unit_;
    BackVerdict settled_;
    BackVerdict burst_;
    bool open_ = false;
    std::uint64_t start_ = 0; // where the open burst starts, its newest end
    int length_ = 0;
    int bad_ = 0;
    int badWords_ = 0; // words with a wrong byte (PRBS: bytes)
    std::uint64_t lastBadWord_ = 0;
};

} // namespace

BackVerdict checkBackPrbs(PrbsBackward pattern, const std::uint8_t *bytes, std::uint64_t begin,
                          std::uint64_t lockAt) {
    Backward back(lockAt, 1);
    for (std::uint64_t at = lockAt; at > begin;) {
        --at;
        const std::uint8_t got = bytes[at - begin];
        if (!back.judge(got, static_cast<std::uint8_t>(got ^ pattern.previous())))
            return back.lost();
    }
    return back.ranOut();
}

BackVerdict checkBackCounter(int wordBytes, bool bigEndian, std::uint32_t atLock,
                             const std::uint8_t *bytes, std::uint64_t begin, std::uint64_t lockAt) {
    const int size = wordBytes;
    const std::uint32_t mask = size == 4 ? 0xffffffffu : (1u << (8 * size)) - 1;
    auto shift = [&](int index) { return 8 * (bigEndian ? size - 1 - index : index); };
    auto read = [&](std::uint64_t at) {
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= std::uint32_t(bytes[at - begin + std::uint64_t(i)]) << shift(i);
        return value;
    };
    Backward back(lockAt, size);
    // A word's bytes, last first, against what was expected there (none: as expected).
    auto judgeWord = [&](std::uint64_t at, std::optional<std::uint32_t> expected) {
        for (int i = size - 1; i >= 0; --i) {
            const std::uint8_t got = bytes[at - begin + std::uint64_t(i)];
            const auto wrong =
                expected ? static_cast<std::uint8_t>(got ^ (*expected >> shift(i))) : 0;
            if (!back.judge(got, static_cast<std::uint8_t>(wrong)))
                return false;
        }
        return true;
    };

    std::uint32_t expect = (atLock - 1) & mask;
    // A wrong word (newer than the one at hand): a jump, or wrong, as the word before it tells.
    bool suspect = false;
    std::uint32_t suspectValue = 0;
    std::uint32_t suspectExpected = 0;
    std::uint64_t suspectAt = 0;
    for (std::uint64_t at = lockAt; at >= begin + std::uint64_t(size);) {
        at -= std::uint64_t(size);
        const std::uint32_t value = read(at);
        if (!suspect) {
            if (value == expect) {
                if (!judgeWord(at, std::nullopt))
                    return back.lost();
            } else {
                suspect = true;
                suspectValue = value;
                suspectExpected = expect;
                suspectAt = at;
            }
            expect = (expect - 1) & mask;
            continue;
        }
        const bool jump = value != expect && value == ((suspectValue - 1) & mask);
        if (jump) {
            // Forward, the word after the suspect is where the counter jumped.
            const std::uint32_t ahead = (suspectExpected - suspectValue) & mask;
            const std::uint64_t after = suspectAt + std::uint64_t(size);
            if (ahead <= mask / 2)
                back.jump(CheckEvent::Kind::Gap, after, std::uint64_t(ahead) * size);
            else
                back.jump(CheckEvent::Kind::Repeat, after,
                          (std::uint64_t{mask} + 1 - ahead) * std::uint64_t(size));
        }
        if (!judgeWord(suspectAt, jump ? std::nullopt : std::optional(suspectExpected)))
            return back.lost();
        if (jump || value == expect) {
            if (!judgeWord(at, std::nullopt))
                return back.lost();
            suspect = false;
            expect = (value - 1) & mask;
        } else {
            suspectValue = value;
            suspectExpected = expect;
            suspectAt = at;
            expect = (expect - 1) & mask;
        }
    }
    if (suspect && !judgeWord(suspectAt, suspectExpected))
        return back.lost();
    return back.ranOut();
}

} // namespace kdr740::check
