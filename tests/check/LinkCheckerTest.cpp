// The link checker against exact figures: every pattern and variant, clean and with faults,
// fed whole and split across every pass size.
#include "LinkChecker.h"
#include "Judge.h"
#include "PatternSource.h"
#include "ReferencePatterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kdr740::check {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// An offset that is none, and one a test leaves open.
constexpr std::uint64_t kNone = ~std::uint64_t{0};
// Sits just below kNone, so neither value can be mistaken for a real stream offset. matches()
// gives it meaning for lock_offset alone; in another field of Expect it would be compared as a
// plain number.
constexpr std::uint64_t kAny = kNone - 1;

// One parameter of LinkCheckerPatterns. It serves twice: it seeds the generator, and its pattern
// and variant are what matches() holds the checker's finding against; start plays no part in that
// comparison.
struct Row {
    Pattern pattern;
    Variant variant;
    std::uint64_t start; // first counter word or PRBS seed
};

// Shared by counts and offsets in the failure text; the one value it translates is kNone, so an
// absent offset reads as a word instead of a twenty-digit number.
std::string text(std::uint64_t value) {
    return value == kNone ? "none" : std::to_string(value);
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Row. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Row &row, std::ostream *out) {
    *out << describe(row.pattern, row.variant) << " from " << row.start;
}

// The braces of a Variant are, in order, msbFirst, inverted and bigEndian. Ten counter rows come
// first, five from 0 and the same five from a start in the middle of the count; the loops below
// add the PRBS rows.
std::vector<Row> rows() {
    std::vector<Row> all = {
        {Pattern::Counter8, {}, 0},
        {Pattern::Counter16, {true, false, false}, 0},
        {Pattern::Counter16, {true, false, true}, 0},
        {Pattern::Counter32, {true, false, false}, 0},
        {Pattern::Counter32, {true, false, true}, 0},
        {Pattern::Counter8, {}, 0x37},
        {Pattern::Counter16, {true, false, false}, 0x1234},
        {Pattern::Counter16, {true, false, true}, 0x1234},
        {Pattern::Counter32, {true, false, false}, 0x89abcdef},
        {Pattern::Counter32, {true, false, true}, 0x89abcdef},
    };
    // Four patterns, two bit orders and two polarities make 16 rows, so 26 with the counters.
    // Every register length gets the same seed.
    for (Pattern prbs : {Pattern::Prbs7, Pattern::Prbs15, Pattern::Prbs23, Pattern::Prbs31})
        for (bool msbFirst : {true, false})
            for (bool inverted : {false, true})
                all.push_back({prbs, {msbFirst, inverted, false}, 0x2a5c3e1});
    return all;
}

// Turns an absent offset into kNone, so that Expect can hold plain integers and matches() can
// compare both kinds of figure with one lambda.
std::uint64_t orNone(const std::optional<std::uint64_t> &offset) {
    return offset.value_or(kNone);
}

// The figures a test states; the rest must be zero or none.
struct Expect {
    // Designated initializers must follow the order of declaration, so moving a member here breaks
    // the tests that name members on both sides of it.
    std::uint64_t bytes = 0;
    std::uint64_t checked = 0;
    std::uint64_t errors = 0;
    std::uint64_t bit_errors = 0;
    std::uint64_t gaps = 0;
    std::uint64_t missing = 0;
    std::uint64_t repeats = 0;
    std::uint64_t resyncs = 0;
    // The default asks for a lock at the very first byte. A test that expects the lock later, or
    // does not care where, has to say so.
    std::uint64_t lock_offset = 0;
    std::uint64_t first_error_offset = kNone;
    std::optional<std::uint64_t> lead = std::nullopt; // none: the same as lock_offset
};

::testing::AssertionResult matches(const Figures &f, const Expect &e, const Row &row) {
    // Collects every mismatch instead of stopping at the first, so one failure message shows the
    // whole set of figures that went wrong together.
    std::string wrong;
    auto check = [&](const char *name, auto got, auto want) {
        if (got != want)
            wrong += std::string(" ") + name + "=" + text(got) + " (want " + text(want) + ")";
    };
    check("bytes", f.bytes, e.bytes);
    check("checked", f.checked, e.checked);
    check("errors", f.errors, e.errors);
    check("bit_errors", f.bit_errors, e.bit_errors);
    check("gaps", f.gaps, e.gaps);
    check("missing", f.missing, e.missing);
    check("repeats", f.repeats, e.repeats);
    check("resyncs", f.resyncs, e.resyncs);
    // Some faults leave open where exactly the lock is taken. Such tests state kAny here and still
    // pin down the lead.
    if (e.lock_offset != kAny)
        check("lock_offset", orNone(f.lock_offset), e.lock_offset);
    // With no lead stated, the lead must equal the lock offset. A test that sets lock_offset to
    // kAny therefore has to state a lead as well, or kAny itself would be the figure wanted here.
    check("lead", orNone(f.lead), e.lead.value_or(e.lock_offset));
    check("first_error_offset", orNone(f.first_error_offset), e.first_error_offset);
    // A checker that is out of lock fails even if every count agrees, so matches() suits streams
    // that end in lock. The variant is compared just in the locked case, where the checker has
    // settled on one.
    if (!f.locked)
        wrong += " not locked";
    else if (f.variant != row.variant)
        wrong += " found " + describe(f.pattern, f.variant);
    if (wrong.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(row.pattern, row.variant) << ":" << wrong;
}

// Leaves out finish(), so a part word at the end of the stream is still waiting when the figures
// are read; checkRun() further down is the counterpart that ends the run. A pass of 0 means the
// whole stream at once.
Figures feedAll(Pattern pattern, const Bytes &stream, std::size_t pass = 0) {
    LinkChecker checker(pattern);
    if (pass == 0)
        pass = stream.size();
    // The last pass is cut to what is left. An empty stream makes pass 0 too, but then the loop
    // body is not entered and nothing can hang.
    for (std::size_t at = 0; at < stream.size(); at += pass)
        checker.feed(stream.data() + at, std::min(pass, stream.size() - at), milliseconds(1));
    return checker.figures(milliseconds(2));
}

class LinkCheckerPatterns : public ::testing::TestWithParam<Row> {
protected:
    // Builds a new generator on each call, so a test that calls it twice gets the same bytes from
    // the start again. To carry on where a piece stopped, keep the object and use take() and
    // skip() on it.
    PatternSource source() const {
        return PatternSource(row().pattern, row().variant, row().start);
    }
    const Row &row() const { return GetParam(); }
    // A PRBS has no counter word; the maximum makes its word one byte long, so the remainders and
    // divisions in the tests need no special case.
    int wordBytes() const { return std::max(1, counterBytes(row().pattern)); }
    bool counter() const { return counterBytes(row().pattern) > 0; }
};

TEST_P(LinkCheckerPatterns, CleanStreamFromAnArbitraryOffset) {
    // The offsets 0 to 3 cover each position in a four-byte word. 1001 and 5000 repeat two of
    // those positions (1 and 0) further into the pattern.
    for (std::size_t into : {0, 1, 2, 3, 1001, 5000}) {
        PatternSource pattern = source();
        pattern.skip(into);
        const Bytes stream = pattern.take(4096);
        // Whole words are checked: the first starts the check, a part word at the end waits.
        const std::uint64_t lead = (wordBytes() - into % wordBytes()) % wordBytes();
        // For a four-byte counter entered at byte 1, the lead is (4 - 1) % 4 = 3 and whole is 4093
        // / 4 * 4 = 4092, which leaves one byte waiting. The outer remainder in the lead turns a
        // full word into 0 when the stream starts on a word.
        const std::uint64_t whole = (4096 - lead) / wordBytes() * wordBytes();
        EXPECT_TRUE(matches(feedAll(row().pattern, stream),
                            {.bytes = 4096, .checked = whole, .lock_offset = lead}, row()))
            << "from byte " << into;
    }
}

// A block of 40 bytes lost after 2000: a counter tells how many, a PRBS only resyncs on
// the byte after the gap, and no byte counts as wrong.
TEST_P(LinkCheckerPatterns, OneDroppedBlock) {
    PatternSource pattern = source();
    // 2000 and 40 are both multiples of four, so every counter is still aligned to its words after
    // the gap. 40 is also less than 256, so an 8-bit counter can tell the jump without ambiguity.
    Bytes stream = pattern.take(2000);
    // Moves the generator on without handing out the bytes, which is how the tests here make a
    // loss.
    pattern.skip(40);
    const Bytes after = pattern.take(2000);
    stream.insert(stream.end(), after.begin(), after.end());
    // Missing is counted in bytes, not words: for a 32-bit counter the 40 stand for ten lost
    // words. Lost bytes were not received, so they appear neither in bytes nor in checked.
    const Expect counted{.bytes = 4000, .checked = 4000, .gaps = 1, .missing = 40};
    const Expect resynced{.bytes = 4000, .checked = 4000, .resyncs = 1};
    EXPECT_TRUE(matches(feedAll(row().pattern, stream), counter() ? counted : resynced, row()));
}

TEST_P(LinkCheckerPatterns, ARepeatedBlock) {
    PatternSource pattern = source();
    Bytes stream = pattern.take(2000);
    stream.insert(stream.end(), stream.end() - 40, stream.end());
    const Bytes after = pattern.take(2000);
    stream.insert(stream.end(), after.begin(), after.end());
    // The repeated 40 bytes count as received and as checked, 4000 + 40, but the block is one
    // repeat and no byte in it is an error.
    const Expect counted{.bytes = 4040, .checked = 4040, .repeats = 1};
    const Expect resynced{.bytes = 4040, .checked = 4040, .resyncs = 1};
    EXPECT_TRUE(matches(feedAll(row().pattern, stream), counter() ? counted : resynced, row()));
}

TEST_P(LinkCheckerPatterns, OneFlippedBit) {
    // In a four-byte word these are the first, the second and the last byte, since 2500 is a
    // multiple of four; for a 16-bit counter they fall on both halves.
    for (std::size_t at : {2500, 2501, 2503}) {
        // Taken anew for each position, so that the flip of the previous turn is not still in the
        // stream.
        Bytes stream = source().take(4000);
        stream[at] ^= 0x08;
        EXPECT_TRUE(matches(feedAll(row().pattern, stream),
                            {.bytes = 4000,
                             .checked = 4000,
                             .errors = 1,
                             .bit_errors = 1,
                             .first_error_offset = at},
                            row()))
            << "flipped in byte " << at;
    }
}

// Counters run through their top value; a PRBS through the end of its period (prbs31's
// 256 MiB is left to the benchmark).
TEST_P(LinkCheckerPatterns, PatternWraps) {
    std::size_t length = 0;
    Row from = row();
    switch (row().pattern) {
    case Pattern::Counter8:
    case Pattern::Counter16:
    case Pattern::Counter32:
        // A 32-bit counter is 256 words short of its top here, so it wraps after 1024 of the 4096
        // bytes.
        from.start = 0xffffff00;
        length = 4096;
        break;
    case Pattern::Prbs7:
        // The period is 127 bits. As 127 is odd, the byte sequence repeats after 127 bytes, and
        // this length runs through it three times.
        length = 127 * 3;
        break;
    case Pattern::Prbs15:
        // 32767 bytes hold the bit period eight times over and bring the byte sequence round once;
        // the 100 more go past that point.
        length = 32767 + 100;
        break;
    case Pattern::Prbs23:
        // Here two bit periods have to do: 1048575 * 2 + 100 = 2097250 bytes, which is 16778000
        // bits against a period of 8388607.
        length = 8388607 / 8 * 2 + 100;
        break;
    default:
        GTEST_SKIP() << "period too long for a test";
    }
    // Built from the local copy, not from source(), because the counters had their start changed
    // above.
    const Bytes stream = PatternSource(from.pattern, from.variant, from.start).take(length);
    EXPECT_TRUE(
        matches(feedAll(row().pattern, stream), {.bytes = length, .checked = length}, row()));
}

// Faults and all, the figures do not depend on how the stream was cut into passes.
TEST_P(LinkCheckerPatterns, SplitAcrossEveryPassBoundary) {
    // The last byte of a word, whole words with a gap and a wrong byte, and nothing more.
    PatternSource pattern = source();
    // Byte 3 is the last one of a word for the 16-bit and the 32-bit counter alike, so for both
    // the stream opens with a single byte that belongs to no whole word.
    pattern.skip(3);
    // One byte of lead and 1200 of whole words, so the gap that follows falls on a word boundary.
    Bytes stream = pattern.take(1201);
    pattern.skip(40);
    const Bytes after = pattern.take(1200);
    stream.insert(stream.end(), after.begin(), after.end());
    // Byte 1801 is 600 bytes after the gap and the first byte of a word. The mask has two bits
    // set, which makes one wrong byte and two wrong bits.
    stream[1801] ^= 0x81;
    const std::uint64_t lead = wordBytes() > 1 ? 1 : 0;
    // Errors count bytes and bit_errors count bits, hence 1 and 2. For a multi-byte counter the
    // one leading byte is left out of checked, giving 2400.
    Expect expect{.bytes = 2401,
                  .checked = 2401 - lead,
                  .errors = 1,
                  .bit_errors = 2,
                  .lock_offset = lead,
                  .first_error_offset = 1801};
    if (counter()) {
        expect.gaps = 1;
        expect.missing = 40;
    } else {
        expect.resyncs = 1;
    }
    // One to 17 bytes goes from less than a word to several words, so the cuts fall inside words,
    // between them, and on either side of the gap and of the wrong byte.
    for (std::size_t pass = 1; pass <= 17; ++pass)
        EXPECT_TRUE(matches(feedAll(row().pattern, stream, pass), expect, row()))
            << "passes of " << pass;
    // Passes of 1000 end at 1000 and 2000, so the gap at 1201 and the fault at 1801 share one
    // pass.
    EXPECT_TRUE(matches(feedAll(row().pattern, stream, 1000), expect, row()));
}

TEST_P(LinkCheckerPatterns, GarbageThenLock) {
    const std::string boot = "boot: link up\r\nhello\r\n";
    Bytes stream;
    while (stream.size() < 300)
        stream.insert(stream.end(), boot.begin(), boot.end());
    // Fourteen copies of the 22-byte text make 308 bytes, cut to 300. That is a multiple of four,
    // which matters below, where the garbage goes between two halves of a pattern and must not
    // shift its words.
    stream.resize(300);
    const Bytes pattern = source().take(3000);
    stream.insert(stream.end(), pattern.begin(), pattern.end());
    EXPECT_TRUE(matches(feedAll(row().pattern, stream),
                        {.bytes = 3300, .checked = 3000, .lock_offset = 300}, row()));
    // As well after a burst of garbage in the middle of a locked stream.
    Bytes middle = source().take(1000);
    // The first 300 bytes of stream are the text alone, without any of the pattern that was
    // appended to it.
    middle.insert(middle.end(), stream.begin(), stream.begin() + 300);
    PatternSource rest = source();
    // The pattern goes on exactly where it stopped before the garbage, so nothing is missing or
    // repeated. Counters too must report this as a resync and not as a gap, with the 300 bytes
    // left out of checked.
    rest.skip(1000);
    const Bytes tail = rest.take(3000);
    middle.insert(middle.end(), tail.begin(), tail.end());
    EXPECT_TRUE(matches(feedAll(row().pattern, middle),
                        {.bytes = 4300, .checked = 4000, .resyncs = 1, .lock_offset = 0}, row()));
}

// Streams cut and mixed at random (pieces of the pattern from anywhere, garbage, flipped
// bits): the figures hold together and do not depend on how the passes fell.
TEST_P(LinkCheckerPatterns, AnyMixHoldsTogetherWhateverThePasses) {
    // A fixed seed, and raw numbers from the engine without a distribution, give the same streams
    // on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        Bytes stream;
        PatternSource pattern = source();
        while (stream.size() < 20000) {
            const std::size_t length = random() % 3000;
            // Two of the four values fall to the default case, so on average half of the steps add
            // pattern and the others skip ahead or add garbage.
            switch (random() % 4) {
            case 0:
                // Adds no bytes to the stream; the effect shows when the next piece starts up to
                // 4999 bytes further on.
                pattern.skip(random() % 5000);
                break;
            case 1:
                for (std::size_t i = 0; i < length % 200; ++i)
                    stream.push_back(static_cast<std::uint8_t>(random()));
                break;
            default: {
                const Bytes piece = pattern.take(length);
                stream.insert(stream.end(), piece.begin(), piece.end());
                // The flip may land anywhere in what has been built so far, not just in the new
                // piece, and may undo an earlier one. The check for an empty stream keeps the
                // remainder below from dividing by zero, as a piece can have length 0.
                if (!stream.empty() && random() % 2)
                    stream[random() % stream.size()] ^=
                        static_cast<std::uint8_t>(1 << random() % 8);
            }
            }
        }
        // For such a mix no exact figures can be stated, so the whole-stream run is first tested
        // for consistency with itself and then serves as the reference for the run in pieces.
        const Figures whole = feedAll(row().pattern, stream);
        EXPECT_EQ(whole.bytes, stream.size());
        EXPECT_LE(whole.checked, whole.bytes);
        EXPECT_LE(whole.errors, whole.checked);
        // A wrong byte has between one and eight wrong bits, which bounds bit_errors from both
        // sides.
        EXPECT_LE(whole.bit_errors, 8 * whole.errors);
        EXPECT_GE(whole.bit_errors, whole.errors);
        EXPECT_EQ(whole.first_error_offset.has_value(), whole.errors > 0);
        LinkChecker cut(row().pattern);
        for (std::size_t at = 0; at < stream.size();) {
            // Passes of 1 to 300 bytes, newly drawn for each round; the time given to feed() stays
            // the same, so the cuts are the one thing that differs from the whole run.
            const std::size_t pass = std::min<std::size_t>(1 + random() % 300, stream.size() - at);
            cut.feed(stream.data() + at, pass, milliseconds(1));
            at += pass;
        }
        const Figures parts = cut.figures(milliseconds(2));
        EXPECT_EQ(parts.checked, whole.checked) << "round " << round;
        EXPECT_EQ(parts.errors, whole.errors) << "round " << round;
        EXPECT_EQ(parts.bit_errors, whole.bit_errors) << "round " << round;
        EXPECT_EQ(parts.gaps, whole.gaps) << "round " << round;
        EXPECT_EQ(parts.missing, whole.missing) << "round " << round;
        EXPECT_EQ(parts.repeats, whole.repeats) << "round " << round;
        EXPECT_EQ(parts.resyncs, whole.resyncs) << "round " << round;
        EXPECT_EQ(parts.lock_offset, whole.lock_offset) << "round " << round;
        EXPECT_EQ(parts.first_error_offset, whole.first_error_offset) << "round " << round;
    }
}

// A stream known from its first byte (what a loopback sent): every byte counts from byte 0,
// and the same pattern from another start, in another variant or transformed, is wrong.
TEST_P(LinkCheckerPatterns, AKnownStreamIsCheckedFromItsFirstByte) {
    const Row &row = GetParam();
    const Bytes sent = PatternSource(row.pattern, row.variant, row.start).take(3000);
    // Runs a stream through a checker that is told what to expect, ends the run and returns its
    // figures. The correct stream and all the altered ones go through the same steps.
    auto check = [&row](const Bytes &stream) {
        LinkChecker checker(row.pattern, milliseconds(0));
        // Has to come before the first feed(): it fixes the variant and the starting point, so
        // there is no search that could settle on another variant or a later start.
        checker.expectFrom(row.variant, row.start);
        checker.feed(stream.data(), stream.size(), milliseconds(1));
        checker.finish(milliseconds(1));
        return checker.figures(milliseconds(1));
    };
    const Figures clean = check(sent);
    EXPECT_EQ(clean.checked, 3000u);
    EXPECT_EQ(clean.errors, 0u);
    EXPECT_EQ(orNone(clean.lock_offset), 0u);
    EXPECT_TRUE(judge(clean, Limits{}).pass());

    // A fault in the very first byte counts like any other.
    Bytes flipped = sent;
    // With a search for the pattern a wrong first byte could be passed over as lead; with a known
    // start it has to be an error at offset 0.
    flipped[0] ^= 0x10;
    const Figures first = check(flipped);
    EXPECT_EQ(first.errors, 1u);
    EXPECT_EQ(first.bit_errors, 1u);
    EXPECT_EQ(orNone(first.first_error_offset), 0u);

    Bytes inverted = sent, reversed = sent, swapped = sent;
    for (std::uint8_t &b : inverted)
        b = static_cast<std::uint8_t>(~b);
    // Mirrors the bits of each byte: bit 0 goes to bit 7, bit 1 to bit 6 and so on, so 0x01
    // becomes 0x80.
    for (std::uint8_t &b : reversed) {
        std::uint8_t r = 0;
        for (int bit = 0; bit < 8; ++bit)
            r = static_cast<std::uint8_t>(r | (((b >> bit) & 1) << (7 - bit)));
        b = r;
    }
    // Swaps neighbours in pairs, so 0, 1, 2, 3 becomes 1, 0, 3, 2. The bound i + 1 keeps the
    // second index inside the vector for an odd length as well.
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2)
        std::swap(swapped[i], swapped[i + 1]);
    // 977 is not a multiple of 256, so the 8-bit counter starts at a different value too.
    const Bytes elsewhere = PatternSource(row.pattern, row.variant, row.start + 977).take(3000);
    for (const Bytes *wrong :
         std::initializer_list<const Bytes *>{&inverted, &elsewhere, &reversed, &swapped}) {
        if (*wrong == sent)
            continue; // counter8 swapped by pairs, say, is still not the same; skip only equal
        // Asks for the verdict and not for particular figures, because each alteration shows in
        // the figures in its own way.
        EXPECT_FALSE(judge(check(*wrong), Limits{}).pass())
            << (wrong == &inverted    ? "inverted"
                : wrong == &elsewhere ? "from elsewhere"
                : wrong == &reversed  ? "bit order reversed"
                                      : "bytes swapped");
    }
}

INSTANTIATE_TEST_SUITE_P(All, LinkCheckerPatterns, ::testing::ValuesIn(rows()));

// ---- What came before the lock -------------------------------------------------------------

using testing::counterBytesOf;
using testing::countingWords;
using testing::referencePrbs;

// Every pattern in every variant, from 0 and from elsewhere, made the plain way (see
// ReferencePatterns.h), never by the tool's own generator.
struct Source {
    Pattern pattern;
    Variant variant;
    std::uint32_t start; // the first counter word, or the shift register's first content

    int wordBytes() const { return std::max(1, counterBytes(pattern)); }
    bool counter() const { return counterBytes(pattern) > 0; }
    // Kept apart from bytesOf() so that plantedFaults() can drop or double whole words before they
    // are turned into bytes.
    std::vector<std::uint32_t> words(std::size_t count) const {
        return countingWords(start, count, wordBytes());
    }
    Bytes bytesOf(const std::vector<std::uint32_t> &words) const {
        return counterBytesOf(words, wordBytes(), variant.bigEndian);
    }
    Bytes take(std::size_t count) const {
        if (!counter())
            return referencePrbs(pattern, variant, start, count);
        // One word more than the division gives covers a count that ends inside a word; the resize
        // then trims it. For 3001 bytes of a 32-bit counter this makes 751 words, 3004 bytes, cut
        // to 3001.
        Bytes bytes = bytesOf(words(count / std::size_t(wordBytes()) + 1));
        bytes.resize(count);
        return bytes;
    }
};

void PrintTo(const Source &source, std::ostream *out) {
    *out << describe(source.pattern, source.variant) << " from " << source.start;
}

// Each start gives one 8-bit counter, four wider counters and 16 PRBS variants, so 42 sources in
// all.
std::vector<Source> sources() {
    std::vector<Source> all;
    for (const std::uint32_t start : {0u, 0x89abcdefu}) {
        all.push_back({Pattern::Counter8, {}, start});
        for (const Pattern counter : {Pattern::Counter16, Pattern::Counter32})
            for (const bool bigEndian : {false, true})
                all.push_back({counter, {true, false, bigEndian}, start});
        for (const Pattern prbs :
             {Pattern::Prbs7, Pattern::Prbs15, Pattern::Prbs23, Pattern::Prbs31})
            for (const bool msbFirst : {true, false})
                for (const bool inverted : {false, true})
                    all.push_back({prbs, {msbFirst, inverted, false}, start});
    }
    return all;
}

// A whole run, fed in passes of `pass` bytes (0: at once), ended.
Figures checkRun(Pattern pattern, const Bytes &stream, std::size_t pass = 0) {
    // Unlike feedAll(), this ends the run with finish() before it reads the figures, so bytes that
    // were still waiting for the rest of a word are compared and counted.
    LinkChecker checker(pattern, milliseconds(0));
    // The lower bound of 1 keeps the loop's step above zero even for an empty stream.
    if (pass == 0)
        pass = std::max<std::size_t>(stream.size(), 1);
    for (std::size_t at = 0; at < stream.size(); at += pass)
        checker.feed(stream.data() + at, std::min(pass, stream.size() - at), milliseconds(1));
    checker.finish(milliseconds(2));
    return checker.figures(milliseconds(2));
}

// The figures of a word `got` where `want` was due, at `at`.
Expect wrongWord(const Source &source, std::uint32_t got, std::uint32_t want,
                 std::uint64_t length) {
    // Both words are laid out in the source's byte order and compared byte by byte, so bytes that
    // happen to agree are not errors. Got 0 where 1 was due is one wrong byte with one wrong bit,
    // at offset 0 in little-endian order and at the word's last byte in big-endian.
    const Bytes gotBytes = source.bytesOf({got});
    const Bytes wantBytes = source.bytesOf({want});
    Expect e{.bytes = length, .checked = length, .lock_offset = kAny, .lead = 0};
    for (std::size_t i = 0; i < gotBytes.size(); ++i) {
        const int wrong = gotBytes[i] ^ wantBytes[i];
        if (wrong == 0)
            continue;
        ++e.errors;
        // std::popcount takes unsigned types only, hence the cast of the promoted int.
        e.bit_errors += std::uint64_t(std::popcount(unsigned(wrong)));
        // The index within the word serves as the offset in the stream, which holds because both
        // callers use this for the very first word.
        e.first_error_offset = std::min(e.first_error_offset, std::uint64_t(i));
    }
    return e;
}

// A damaged stream together with the exact figures it must give; what names the fault in a failure
// message.
struct Planted {
    std::string what;
    Bytes stream;
    Expect expect;
};

// Faults at the very start, at the end of the first word, before and at the first wraps of a
// counter from 0 (where a byte's wrong bit can make its byte order look like the other), and
// long after the lock: flipped bits everywhere, and for counters a word lost or sent twice.
std::vector<Planted> plantedFaults(const Source &source) {
    // A multiple of every word size, so no stream here ends in a part word.
    constexpr std::uint64_t kLength = 4096;
    const std::size_t w = std::size_t(source.wordBytes());
    // From 0, the low byte of a 16-bit counter first wraps at byte 512 and that of a 32-bit one at
    // byte 1024; each is tried with the byte before it. For one-byte words w - 1 repeats offset 0,
    // which costs a duplicate case and nothing else.
    const std::vector<std::size_t> offsets = {0, 1, w - 1, 200, 511, 512, 1023, 1024, 2500};
    const Bytes clean = source.take(kLength);
    std::vector<Planted> all;
    for (const std::size_t at : offsets) {
        // One wrong bit and two wrong bits in a byte: errors stays 1 for both while bit_errors
        // follows the mask.
        for (const std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x81}}) {
            Planted p{"bit flip " + std::to_string(mask) + " at " + std::to_string(at), clean,
                      Expect{.bytes = kLength,
                             .checked = kLength,
                             .errors = 1,
                             .bit_errors = std::uint64_t(std::popcount(unsigned(mask))),
                             .lock_offset = kAny,
                             .first_error_offset = at,
                             .lead = 0}};
            p.stream[at] ^= mask;
            all.push_back(p);
        }
    }
    // Dropping or doubling a word has an exact expectation for counters alone, as a PRBS carries
    // no number that tells how much was lost.
    if (!source.counter())
        return all;
    // Two words to spare: after one is dropped the stream is still longer than kLength, so the
    // resize below cuts it and does not pad it with zeros.
    const std::size_t words = kLength / w + 2;
    for (const std::size_t at : offsets) {
        // Division rounded up: for four-byte words, offset 1 gives word 1 and offset 1023 gives
        // word 256. For offset 0 it is word 0.
        const std::size_t j = (at + w - 1) / w; // the word at or after `at`
        std::vector<std::uint32_t> dropped = source.words(words);
        // Read before the erase, since the case of j equal to 1 needs the lost value as the one
        // that was due.
        const std::uint32_t lost = dropped[j];
        dropped.erase(dropped.begin() + std::ptrdiff_t(j));
        Planted drop{"word " + std::to_string(j) + " lost", source.bytesOf(dropped),
                     Expect{.bytes = kLength, .checked = kLength, .lock_offset = kAny, .lead = 0}};
        drop.stream.resize(kLength);
        // With j equal to 0 the stream is just a clean one that starts a word later, so the
        // expectation stays free of faults. With j equal to 1 a count from 0 reads 0, 2, 3, 4: the
        // run from 2 on says the first word should have been 1.
        if (j == 1) {
            // Nothing before it tells a jump from a wrong first word.
            drop.expect = wrongWord(source, dropped[0], lost, kLength);
        } else if (j > 1) {
            drop.expect.gaps = 1;
            // One word, stated in bytes.
            drop.expect.missing = w;
        }
        all.push_back(drop);

        std::vector<std::uint32_t> doubled = source.words(words);
        // The stream now reads j - 1, j, j, j + 1, and the second j is the repeat.
        doubled.insert(doubled.begin() + std::ptrdiff_t(j), doubled[j]);
        Planted repeat{
            "word " + std::to_string(j) + " sent twice", source.bytesOf(doubled),
            Expect{.bytes = kLength, .checked = kLength, .lock_offset = kAny, .lead = 0}};
        repeat.stream.resize(kLength);
        // Doubling the first word gives s, s, s + 1. The run from the second word on says that s -
        // 1 was due before it, so the first word is wrong. From 0 the word due wraps to all ones,
        // which makes every bit of the first word an error.
        if (j == 0)
            repeat.expect = wrongWord(source, doubled[0], doubled[0] - 1, kLength);
        else
            repeat.expect.repeats = 1;
        all.push_back(repeat);
    }
    return all;
}

class BeforeTheLock : public ::testing::TestWithParam<Source> {
protected:
    // Lets matches() take the parameter of this suite, whose start is narrower than a Row's.
    Row row() const { return {GetParam().pattern, GetParam().variant, GetParam().start}; }
};

// Wherever a fault falls, before the lock or after it, it counts exactly once and as what it
// is, whatever the passes.
TEST_P(BeforeTheLock, EveryPlantedFaultCountsExactly) {
    for (const Planted &p : plantedFaults(GetParam())) {
        // Seven shares no factor with two or four, so the ends of the passes fall on every
        // position within a word in turn.
        for (const std::size_t pass : {std::size_t(0), std::size_t(7)})
            EXPECT_TRUE(matches(checkRun(GetParam().pattern, p.stream, pass), p.expect, row()))
                << p.what << ", passes of " << pass;
    }
}

// A clean run of one word or more, from anywhere in the pattern, passes, its lead no more
// than a word cut short; less than a word is nothing to check.
TEST_P(BeforeTheLock, RunsOfAnyLength) {
    const Source &source = GetParam();
    const std::size_t w = std::size_t(source.wordBytes());
    const Bytes stream = source.take(64);
    // Runs over each position in a word and one whole word further, so an aligned start away from
    // the beginning is tried as well.
    for (std::size_t into = 0; into < w + 1; ++into) {
        for (std::size_t length = 1; into + length <= stream.size(); ++length) {
            const Bytes run(stream.begin() + std::ptrdiff_t(into),
                            stream.begin() + std::ptrdiff_t(into + length));
            const Figures f = checkRun(source.pattern, run);
            const Judgement j = judge(f, Limits{});
            // Too short for a word is a failure with a text of its own, not a pass with nothing
            // checked. The lead and the counts are not looked at for such a run.
            if (length < w) {
                EXPECT_EQ(j.texts(),
                          std::vector<std::string>{"nothing to check: " + std::to_string(length) +
                                                   " bytes are less than one " +
                                                   std::string(patternName(source.pattern)) +
                                                   " word"})
                    << length << " bytes from byte " << into;
                continue;
            }
            EXPECT_TRUE(j.pass()) << length << " bytes from byte " << into << ": "
                                  << (j.texts().empty() ? "" : j.texts().front());
            EXPECT_EQ(f.errors, 0u);
            // An ASSERT and not an EXPECT, because the next lines dereference the lead.
            ASSERT_TRUE(f.lead.has_value()) << length << " bytes from byte " << into;
            EXPECT_LT(*f.lead, w);
            // Every byte belongs either to the lead or to what was checked. That includes a part
            // word at the end, which the finish() in checkRun() has compared.
            EXPECT_EQ(f.checked + *f.lead, length) << length << " bytes from byte " << into;
        }
    }
}

// The generator this checker knows the patterns by is the one O.150 defines.
TEST_P(BeforeTheLock, FindsTheReferenceSequenceInItsVariant) {
    const Source &source = GetParam();
    // The bytes come from the reference generator, so this ties the checker to an independent
    // source, while the suite above takes its streams from PatternSource.
    const Figures f = checkRun(source.pattern, source.take(3000));
    EXPECT_TRUE(matches(f, {.bytes = 3000, .checked = 3000}, row()));
}

INSTANTIATE_TEST_SUITE_P(All, BeforeTheLock, ::testing::ValuesIn(sources()));

// Where the byte order of a counter is told, at its low byte's wraps, and before the lock,
// any one bit flipped is one error, never taken for the other byte order.
TEST(LinkChecker, AnyBitFlippedWhereTheByteOrderIsToldCountsOnce) {
    for (const Pattern pattern : {Pattern::Counter16, Pattern::Counter32}) {
        const int w = counterBytes(pattern);
        for (const bool bigEndian : {false, true}) {
            const Bytes clean = counterBytesOf(countingWords(0, 4096 / w, w), w, bigEndian);
            // Three windows of 16 bytes: the start, 504 to 519 around the wrap of a 16-bit
            // counter's low byte at 512, and 1016 to 1031 around that of a 32-bit one at 1024.
            for (const std::size_t from : {std::size_t(0), std::size_t(504), std::size_t(1016)}) {
                for (std::size_t at = from; at < from + 16; ++at) {
                    for (int bit = 0; bit < 8; ++bit) {
                        Bytes stream = clean;
                        stream[at] ^= static_cast<std::uint8_t>(1 << bit);
                        const Figures f = checkRun(pattern, stream);
                        EXPECT_TRUE(matches(f,
                                            {.bytes = 4096,
                                             .checked = 4096,
                                             .errors = 1,
                                             .bit_errors = 1,
                                             .lock_offset = kAny,
                                             .first_error_offset = at,
                                             .lead = 0},
                                            {pattern, {true, false, bigEndian}, 0}))
                            << "bit " << bit << " of byte " << at;
                    }
                }
            }
        }
    }
}

TEST(ReferencePatterns, TheShiftRegistersAreOfMaximalLength) {
    // A register of n bits can at most run through 2^n - 1 states before it repeats, which is 127
    // for n = 7. Reaching that shows the feedback taps of the reference are right for a
    // full-length sequence.
    EXPECT_EQ(testing::referencePeriod(Pattern::Prbs7), 127u);
    EXPECT_EQ(testing::referencePeriod(Pattern::Prbs15), 32767u);
    EXPECT_EQ(testing::referencePeriod(Pattern::Prbs23), 8388607u);
}

// Faults that once went by unseen because they came before the lock.
TEST(LinkChecker, FaultsBeforeTheLockPointCount) {
    struct Case {
        const char *name;
        Pattern pattern;
        Bytes stream;
        const char *shortfall;
    };
    Bytes counter32 = counterBytesOf(countingWords(0, 1000, 4), 4, false);
    // Takes out words 50 and 51, so the count jumps from 49 to 52: one gap of eight bytes.
    counter32.erase(counter32.begin() + 200, counter32.begin() + 208);
    Bytes counter16 = counterBytesOf(countingWords(0, 2000, 2), 2, false);
    // Byte 300 is the low byte of word 150, before that byte's first wrap at 512. The flip turns
    // 0x96 into 0x92.
    counter16[300] ^= 0x04;
    Bytes prbs = referencePrbs(Pattern::Prbs7, {}, 0x55, 2000);
    prbs[5] ^= 0x10;
    // Together with the 100 bytes of pattern appended below this makes a million, so in passes of
    // 1000 the pattern first appears inside the last one.
    Bytes garbage(999900);
    std::mt19937 random(3);
    for (std::uint8_t &b : garbage)
        b = static_cast<std::uint8_t>(random());
    const Bytes prbs15 = referencePrbs(Pattern::Prbs15, {}, 0x1234, 100);
    garbage.insert(garbage.end(), prbs15.begin(), prbs15.end());
    for (const Case &c :
         {Case{"counter32 from 0, 8 bytes lost at 200", Pattern::Counter32, counter32,
               "gaps 1 (missing 8 bytes)"},
          Case{"counter16 from 0, a bit flipped at 300", Pattern::Counter16, counter16,
               "errors 1 > max_errors 0"},
          Case{"prbs7, a bit flipped at 5", Pattern::Prbs7, prbs, "errors 1 > max_errors 0"},
          Case{"999900 random bytes, then 100 of prbs15", Pattern::Prbs15, garbage,
               "lead 999900 > max_lead 0"}}) {
        const Figures f = checkRun(c.pattern, c.stream, 1000);
        // Compares the whole list, so the expected shortfall must be there and no second one
        // beside it.
        EXPECT_EQ(judge(f, Limits{}).texts(), std::vector<std::string>{c.shortfall}) << c.name;
        if (c.pattern == Pattern::Prbs15) {
            // None of the random bytes may be counted as pattern, and none of the pattern as
            // garbage.
            EXPECT_EQ(f.checked, 100u);
        } else {
            EXPECT_EQ(f.lead, std::optional<std::uint64_t>(0)) << c.name;
        }
        if (c.pattern == Pattern::Counter32) {
            EXPECT_EQ(f.lock_offset, std::optional<std::uint64_t>(0)) << "locked at once";
        }
    }
}

// What comes before the pattern and does not follow it at all is the lead, judged against
// --max-lead; a stream cut in the middle of a word passes by default, anything more does not.
TEST(LinkChecker, TheLeadAgainstMaxLead) {
    const std::string banner = "KDR-740 fw 1.2 ok\r\n";
    // The leads in the table are worked out from this length, so a change to the text has to stop
    // here first.
    ASSERT_EQ(banner.size(), 19u);
    const Bytes text(banner.begin(), banner.end());
    Bytes garbage(300);
    std::mt19937 random(5);
    for (std::uint8_t &b : garbage)
        b = static_cast<std::uint8_t>(random());
    const Source prbs31{Pattern::Prbs31, {}, 0x5eed};
    const Source counter32{Pattern::Counter32, {true, false, false}, 0};
    const Source counter16{Pattern::Counter16, {true, false, true}, 0x4242};
    struct Case {
        const char *name;
        Source source;
        Bytes before;
        std::size_t into; // of the pattern: a word cut short
        // Left empty, the limit depends on the pattern and is one byte less than a word: 0 for a
        // PRBS, 1 for a 16-bit and 3 for a 32-bit counter, as the texts in the table show.
        std::optional<std::uint64_t> maxLead;
        // The bytes before the pattern and what remains of a cut word: 19 of the banner and 2 of a
        // word entered at byte 2 make 21.
        std::uint64_t lead;
        std::vector<std::string> shortfalls;
    };
    const Bytes words = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    for (const Case &c : {
             Case{"banner", prbs31, text, 0, std::nullopt, 19, {"lead 19 > max_lead 0"}},
             Case{"banner allowed", prbs31, text, 0, 19, 19, {}},
             Case{"banner a byte too long", prbs31, text, 0, 18, 19, {"lead 19 > max_lead 18"}},
             Case{"banner before a counter",
                  counter32,
                  text,
                  0,
                  std::nullopt,
                  19,
                  {"lead 19 > max_lead 3"}},
             Case{"banner allowed before a counter", counter32, text, 0, 19, 19, {}},
             Case{"garbage", counter16, garbage, 0, std::nullopt, 300, {"lead 300 > max_lead 1"}},
             Case{"garbage allowed", counter16, garbage, 0, 300, 300, {}},
             Case{"a word cut short", counter32, {}, 1, std::nullopt, 3, {}},
             Case{"a word cut short after a banner", counter32, text, 2, 21, 21, {}},
             Case{"two words of garbage", counter32, words, 0, {}, 8, {"lead 8 > max_lead 3"}},
         }) {
        Bytes stream = c.before;
        // Takes as many bytes more as are cut off below, so that 4000 bytes of pattern follow
        // whatever the entry point.
        const Bytes pattern = c.source.take(4000 + c.into);
        stream.insert(stream.end(), pattern.begin() + std::ptrdiff_t(c.into), pattern.end());
        Limits limits;
        limits.max_lead = c.maxLead;
        for (const std::size_t pass : {std::size_t(0), std::size_t(5)}) {
            const Figures f = checkRun(c.source.pattern, stream, pass);
            EXPECT_EQ(f.lead, std::optional<std::uint64_t>(c.lead)) << c.name;
            // Everything after the lead counts, down to a part word at the end: a 32-bit counter
            // entered at byte 1 has 4000 - 3 = 3997 checked bytes, 999 words and one byte.
            EXPECT_EQ(f.checked, stream.size() - c.lead) << c.name;
            EXPECT_EQ(f.errors, 0u) << c.name;
            // The lead may end before the place where the lock was taken, because bytes before
            // that place can still turn out to follow the pattern.
            EXPECT_LE(*f.lead, f.lock_offset.value_or(0)) << c.name;
            EXPECT_EQ(judge(f, limits).texts(), c.shortfalls) << c.name;
        }
    }
}

// ---- Without a pattern, and time ----------------------------------------------------------

TEST(LinkChecker, NoPatternCountsBytesOnly) {
    const Bytes stream = PatternSource(Pattern::Prbs31).take(1000);
    const Figures f = feedAll(Pattern::None, stream, 7);
    EXPECT_EQ(f.bytes, 1000u);
    EXPECT_EQ(f.checked, 0u);
    // There is nothing to lock on to, so an unlocked checker is normal here and the judge must not
    // hold it against the run.
    EXPECT_FALSE(f.locked);
    EXPECT_FALSE(f.lock_offset);
    // Without a pattern only the data and the limits count.
    EXPECT_TRUE(judge(f, Limits{}).pass());
}

TEST(LinkChecker, WrongPatternNeverLocks) {
    for (Pattern pattern : kPatterns) {
        for (Pattern other : kPatterns) {
            // Each pattern is fed every other one. For Pattern::None all turns are skipped, and
            // just the two constant streams below are tried.
            if (pattern == Pattern::None || other == pattern || other == Pattern::None)
                continue;
            const Bytes stream = PatternSource(other, {}, 5).take(8192);
            const Figures f = feedAll(pattern, stream);
            EXPECT_FALSE(f.locked) << patternName(pattern) << " on " << patternName(other);
            EXPECT_EQ(f.checked, 0u);
        }
        // All zeros is what a shift register filled with zeros would put out, and all ones its
        // inverse. Both satisfy the feedback rule of a PRBS at every bit, so they have to be
        // refused expressly.
        const Figures idle = feedAll(pattern, Bytes(4096, 0));
        EXPECT_FALSE(idle.locked) << patternName(pattern) << " on zeros";
        const Figures high = feedAll(pattern, Bytes(4096, 0xff));
        EXPECT_FALSE(high.locked) << patternName(pattern) << " on 0xff";
    }
}

TEST(LinkChecker, RatesAndStallsFollowTheClock) {
    using std::chrono::seconds;
    LinkChecker checker(Pattern::None, milliseconds(0));
    const Bytes block(500000, 0);
    checker.feed(block.data(), block.size(), milliseconds(0));
    const Figures first = checker.figures(milliseconds(250));
    // 500000 bytes in 0.25 s are 2000000 bytes a second, so the rates are in units of a million
    // bytes per second.
    EXPECT_DOUBLE_EQ(first.rate, 2.0);
    EXPECT_DOUBLE_EQ(first.average_rate, 2.0);
    EXPECT_EQ(first.longest_stall, milliseconds(250));
    checker.feed(block.data(), block.size(), milliseconds(500));

    // The figures due when the clock stands at ms, with two blocks of 500000 bytes fed at 0 and at
    // 500 ms.
    struct At {
        int ms;
        double rate;
        double average;
        int stallMs;
    };
    // The rate is of the last second (or the time since the start, when shorter); a stall
    // goes on until data comes.
    for (const At at :
         {At{500, 2.0, 2.0, 500}, At{1000, 0.5, 1.0, 500}, At{1499, 0.5, 1e6 / 1.499 / 1e6, 999},
          At{1500, 0.0, 1e6 / 1.5 / 1e6, 1000}, At{4000, 0.0, 0.25, 3500}}) {
        // At 1000 ms the block fed at 0 has already left the window, so the rate is 0.5 while the
        // average is still 1.0. At 1499 the second block is 999 ms old and counts; at 1500 it is
        // exactly a second old and no longer does.
        const Figures f = checker.figures(milliseconds(at.ms));
        EXPECT_EQ(f.bytes, 1000000u);
        EXPECT_DOUBLE_EQ(f.rate, at.rate) << at.ms;
        EXPECT_DOUBLE_EQ(f.average_rate, at.average) << at.ms;
        EXPECT_EQ(f.longest_stall, milliseconds(at.stallMs)) << at.ms;
    }
    // Closed time is no stall; data after reopening ends the stall that began there.
    checker.setOpen(false, milliseconds(2000));
    // The stall ran from the data at 500 to the closing at 2000. The 3500 ms read at 4000 above is
    // not kept: asking for the figures does not fix a stall that is still going on.
    EXPECT_EQ(checker.figures(milliseconds(9000)).longest_stall, milliseconds(1500));
    checker.setOpen(true, milliseconds(9000));
    checker.feed(block.data(), 10, milliseconds(10700));
    // From the reopening at 9000 to the data at 10700 is 1700 ms, now longer than the 1500 from
    // before.
    EXPECT_EQ(checker.figures(milliseconds(10700)).longest_stall, milliseconds(1700));

    checker.reset(milliseconds(20000));
    // Read at the very moment of the reset, so no time has passed; the rates must come out as 0
    // and not as a division by zero.
    const Figures fresh = checker.figures(milliseconds(20000));
    EXPECT_EQ(fresh.bytes, 0u);
    EXPECT_EQ(fresh.rate, 0.0);
    EXPECT_EQ(fresh.average_rate, 0.0);
    EXPECT_EQ(fresh.longest_stall, milliseconds(0));
    checker.feed(block.data(), block.size(), milliseconds(20100));
    const Figures later = checker.figures(milliseconds(20200));
    // The clock runs from the reset at 20000: 500000 bytes in 0.2 s. The 100 ms of stall are the
    // wait from the reset to the data, and as long again since.
    EXPECT_DOUBLE_EQ(later.rate, 2.5);
    EXPECT_EQ(later.longest_stall, milliseconds(100));
}

TEST(LinkChecker, ResetStartsTheCheckAfresh) {
    const Bytes stream = PatternSource(Pattern::Prbs15).take(3000);
    LinkChecker checker(Pattern::Prbs15);
    checker.feed(stream.data(), 1000, milliseconds(0));
    checker.reset(milliseconds(1));
    // Goes on in the middle of the pattern, yet the offsets below count from the reset: the lock
    // at 0 is byte 1000 of the original stream.
    checker.feed(stream.data() + 1000, 2000, milliseconds(2));
    const Figures f = checker.figures(milliseconds(3));
    EXPECT_EQ(f.bytes, 2000u);
    EXPECT_EQ(f.checked, 2000u);
    EXPECT_EQ(f.lock_offset, 0u);
    EXPECT_TRUE(judge(f, Limits{}).pass());
}

// ---- Lost locks, the end of a run ----------------------------------------------------------

// 16 wrong bytes in a burst lose the lock; 15 do not. Either way the end of the run tells,
// and the judge fails it.
TEST(LinkChecker, TheSixteenthWrongByteOfABurstLosesTheLock) {
    // The figures after 100 good bytes of an 8-bit counter and a burst of the given length, with
    // nothing behind it.
    struct Case {
        int wrong;
        std::uint64_t errors;
        std::uint64_t checked;
        std::uint64_t lockLosses;
        bool locked;
        const char *lastShortfall;
    };
    // Fifteen wrong bytes are all checked and all errors, 100 + 15. With the sixteenth the burst
    // becomes a lost lock instead: its bytes leave both errors and checked, and lock_losses takes
    // their place.
    for (const Case c :
         {Case{15, 15, 115, 0, true, "errors 15 > max_errors 0"},
          Case{16, 0, 100, 1, false, "the pattern was lost and not found again (lock_losses 1)"},
          Case{17, 0, 100, 1, false, "the pattern was lost and not found again (lock_losses 1)"}}) {
        Bytes stream = PatternSource(Pattern::Counter8).take(100);
        // The counter would go on with 100 to 116 here, and 0xee is 238, so no byte of the burst
        // is right by chance.
        stream.insert(stream.end(), std::size_t(c.wrong), 0xee);
        LinkChecker checker(Pattern::Counter8);
        checker.feed(stream.data(), stream.size(), milliseconds(1));
        checker.finish(milliseconds(2));
        const Figures f = checker.figures(milliseconds(3));
        EXPECT_EQ(f.errors, c.errors) << c.wrong << " wrong";
        EXPECT_EQ(f.checked, c.checked) << c.wrong << " wrong";
        EXPECT_EQ(f.lock_losses, c.lockLosses) << c.wrong << " wrong";
        EXPECT_EQ(f.locked, c.locked) << c.wrong << " wrong";
        EXPECT_EQ(f.first_error_offset.has_value(), c.errors > 0) << c.wrong << " wrong";
        const auto shortfalls = judge(f, Limits{}).texts();
        ASSERT_FALSE(shortfalls.empty()) << c.wrong << " wrong";
        // Looks at the last text alone, so further shortfalls may come before it.
        EXPECT_EQ(shortfalls.back(), c.lastShortfall);
    }
}

// Whatever passes the stream comes in, and however it ends, no figure ever goes down.
TEST(LinkChecker, NoFigureGoesDownWhileARunGoesOn) {
    for (const Pattern pattern : {Pattern::Counter8, Pattern::Counter32, Pattern::Prbs15}) {
        std::mt19937 random(11);
        PatternSource source(pattern);
        Bytes stream = source.take(3000);
        for (int burst = 0; burst < 6; ++burst) {
            // Ten to 21 bytes lie on both sides of the 16 that lose the lock, so the stream may
            // hold bursts that are counted as errors and others that are not.
            const std::size_t wrong = 10 + random() % 12;
            for (std::size_t i = 0; i < wrong; ++i)
                stream.push_back(static_cast<std::uint8_t>(random()));
            // The generator did not move during the burst, so the pattern resumes where it broke
            // off, and at least 300 bytes of it leave room to lock again.
            const Bytes more = source.take(300 + random() % 200);
            stream.insert(stream.end(), more.begin(), more.end());
        }
        // Every round feeds the same stream; the engine runs on, so the passes are cut differently
        // each time.
        for (int round = 0; round < 30; ++round) {
            LinkChecker checker(pattern);
            Figures last;
            // Compares a reading with the one before and then keeps it. With the rule of 16 this
            // means the errors of a burst still undecided must not show in figures(): a lock lost
            // later would take them back.
            auto noneWentDown = [&](const Figures &f, std::size_t at) {
                const std::pair<const char *, std::pair<std::uint64_t, std::uint64_t>> counts[] = {
                    {"checked", {last.checked, f.checked}},
                    {"errors", {last.errors, f.errors}},
                    {"bit_errors", {last.bit_errors, f.bit_errors}},
                    {"gaps", {last.gaps, f.gaps}},
                    {"missing", {last.missing, f.missing}},
                    {"repeats", {last.repeats, f.repeats}},
                    {"resyncs", {last.resyncs, f.resyncs}},
                    {"lock_losses", {last.lock_losses, f.lock_losses}}};
                for (const auto &[name, values] : counts)
                    EXPECT_GE(values.second, values.first)
                        << name << " after " << at << " bytes of " << patternName(pattern);
                // Once given, the first error must stay where it is; a lower offset found
                // afterwards would be a change as well.
                if (last.first_error_offset) {
                    EXPECT_EQ(f.first_error_offset, last.first_error_offset) << at;
                }
                last = f;
            };
            for (std::size_t at = 0; at < stream.size();) {
                const std::size_t pass =
                    std::min<std::size_t>(1 + random() % 97, stream.size() - at);
                checker.feed(stream.data() + at, pass, milliseconds(1));
                at += pass;
                noneWentDown(checker.figures(milliseconds(1)), at);
            }
            checker.finish(milliseconds(2));
            // The end of the run settles what was still undecided, and that too may add to the
            // figures but not take from them.
            noneWentDown(checker.figures(milliseconds(2)), stream.size());
            // Makes sure the bursts did leave a trace; on figures that stay at zero the
            // comparisons above would prove nothing.
            EXPECT_GT(last.lock_losses + last.errors, 0u);
        }
    }
}

// A run that ends inside a counter word, or on a wrong word with nothing after it, still has
// those bytes compared.
TEST(LinkChecker, TheEndComparesAPartWordAndALastWrongWord) {
    struct Case {
        const char *name;
        std::size_t length;
        // 1 means the last byte, and 0 leaves the stream as it is.
        std::size_t corrupt; // counted from the end
        std::uint64_t checked;
        std::uint64_t errors;
    };
    for (const Case c :
         {Case{"PartWord", 1003, 1, 1003, 1}, Case{"CleanPartWord", 1003, 0, 1003, 0},
          Case{"LastWholeWord", 1000, 1, 1000, 1}}) {
        // The low byte starts at 0xf0 and wraps after 16 words, so the stream carries into the
        // next byte early on. 1003 bytes are 250 words and three bytes.
        Bytes stream = PatternSource(Pattern::Counter32, {}, 0x010203f0).take(c.length);
        if (c.corrupt)
            stream[stream.size() - c.corrupt] ^= 0x10;
        for (std::size_t pass : {std::size_t(1), std::size_t(7), stream.size()}) {
            LinkChecker checker(Pattern::Counter32);
            for (std::size_t at = 0; at < stream.size(); at += pass)
                checker.feed(stream.data() + at, std::min(pass, stream.size() - at),
                             milliseconds(1));
            // Without this the last three bytes of the 1003 would go on waiting for the fourth and
            // could not be counted as checked.
            checker.finish(milliseconds(2));
            const Figures f = checker.figures(milliseconds(2));
            EXPECT_EQ(f.checked, c.checked) << c.name << ", passes of " << pass;
            EXPECT_EQ(f.errors, c.errors) << c.name << ", passes of " << pass;
            EXPECT_EQ(judge(f, Limits{}).pass(), c.errors == 0) << c.name;
        }
    }
}

// Bytes that waited in the queue since the last purge count from that purge, and the end of
// a run stops the clock: a paced board reads at its pace however short the run.
TEST(LinkChecker, TheRateCountsFromTheLastPurgeToTheEnd) {
    LinkChecker checker(Pattern::None, milliseconds(0));
    const Bytes block(50000, 0);
    // Moves the start of the clock from 0, given to the constructor, to 1000. Counted from 0 the
    // same bytes would be spread over 1050 ms and not over 50.
    checker.startReception(milliseconds(1000));
    checker.feed(block.data(), block.size(), milliseconds(1050));
    checker.finish(milliseconds(1050));
    const Figures f = checker.figures(milliseconds(9000));
    // 50000 bytes in 50 ms. The figures are asked for at 9000, long after the end, and must not be
    // thinned out by that time.
    EXPECT_DOUBLE_EQ(f.average_rate, 1.0);
    EXPECT_EQ(f.elapsed, milliseconds(50));
    EXPECT_EQ(f.longest_stall, milliseconds(50));
    // Nothing more is taken once it is over.
    checker.feed(block.data(), block.size(), milliseconds(9000));
    // The feed() after finish() is ignored without an error, and the count stays at the first
    // block.
    EXPECT_EQ(checker.figures(milliseconds(9000)).bytes, 50000u);
}

} // namespace
} // namespace kdr740::check
