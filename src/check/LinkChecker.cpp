/*
 * Follows a byte stream against a PRBS or counter pattern as it arrives and keeps the figures and
 * events. feed() counts time and bytes, then process() hands the bytes to one of three stages:
 * searching for the pattern, keeping bytes while two counter readings compete, or checking against
 * the prediction. A lock sets up the predictor and judges the kept bytes before it. A wrong byte
 * opens a burst, whose results wait in pending_: endBurst() commits them, while loseLock() drops
 * them, moves offset_ back to the burst's start and searches its bytes again. After finish() the
 * figures stand still until reset().
 */
#include "LinkChecker.h"

#include "PrbsBackward.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kdr740::check {

namespace {

// Indexed by a byte, gives it with its bits mirrored: 0x06 becomes 0x60. search() fills regLsb_
// through it, so that bit 0 is the newest bit there too.
constexpr std::array<std::uint8_t, 256> kReversed = [] {
    std::array<std::uint8_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        int reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (value & (1 << bit))
                reversed |= 0x80 >> bit;
        table[value] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}();

// Eight counter8 bytes from each start value, as a little-endian load reads them.
constexpr std::array<std::uint64_t, 256> kCounter8 = [] {
    std::array<std::uint64_t, 256> table{};
    // The mask puts the wrap into the table: start 0xfe gives fe ff 00 01 and so on, so
    // counterExpect() needs no case of its own for it.
    for (int start = 0; start < 256; ++start)
        for (int i = 0; i < 8; ++i)
            table[start] |= std::uint64_t((start + i) & 0xff) << (8 * i);
    return table;
}();

// Turns a word read in one byte order into the other. For two bytes the value must have nothing
// above its low 16 bits, or the shift would bring it down into the result; searchCounter() masks
// it first.
std::uint32_t swapWord(std::uint32_t value, int bytes) {
    if (bytes == 2)
        return ((value & 0xff) << 8) | (value >> 8);
    if (bytes == 4)
        return __builtin_bswap32(value);
    return value;
}

// Each byte's bits in reverse order, the bytes where they were.
std::uint64_t reverseBitsOfBytes(std::uint64_t x) {
    // Swaps neighbouring bits, then pairs, then nibbles; the masks keep bits from crossing into
    // the next byte. 0x06 goes to 0x09, to 0x06, to 0x60.
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    return ((x >> 4) & 0x0f0f0f0f0f0f0f0full) | ((x & 0x0f0f0f0f0f0f0f0full) << 4);
}

// `wrongBits`: one bit for each of the last `bits` bits, newest lowest.
void updateRun(std::uint64_t &run, std::uint64_t wrongBits, int bits) {
    // A run is the number of right bits in a row up to the newest. With no wrong bit it grows by
    // `bits`; otherwise only the bits newer than the last wrong one remain, so wrongBits 0x08
    // leaves a run of 3.
    run = wrongBits == 0 ? run + std::uint64_t(bits)
                         : static_cast<std::uint64_t>(std::countr_zero(wrongBits));
}

} // namespace

// The first error already held wins, so the tally added must cover later bytes than this one.
void LinkChecker::Tally::add(const Tally &other) {
    checked += other.checked;
    errors += other.errors;
    bit_errors += other.bit_errors;
    gaps += other.gaps;
    missing += other.missing;
    repeats += other.repeats;
    if (!firstError)
        firstError = other.firstError;
}

// Room for a whole burst is set aside here, so verdict() can collect burst bytes without
// allocating in the middle of the check.
LinkChecker::LinkChecker(Pattern pattern, Time now) : pattern_(pattern) {
    burstBytes_.reserve(kBurstBytes + 8);
    setPattern(pattern, now);
}

void LinkChecker::setPattern(Pattern pattern, Time now) {
    pattern_ = pattern;
    // From here on a wordBytes_ above zero means a counter, and zero sends the code down the PRBS
    // path.
    wordBytes_ = counterBytes(pattern);
    // Shifting a 32-bit one by 32 is undefined, so the four-byte mask is written out; two bytes
    // give 0xffff.
    wordMask_ = wordBytes_ == 4 ? 0xffffffffu : (1u << (8 * wordBytes_)) - 1;
    taps_ = prbsTaps(pattern);
    reset(now);
}

// Clears the run but keeps the pattern and what setPattern() derived from it. generation_ is
// counted up rather than cleared, so that it differs from before.
void LinkChecker::reset(Time now) {
    start_ = now;
    lastEvent_ = now;
    lastByte_ = now;
    longestStall_ = Time{};
    heldTotal_ = Time{};
    now_ = now;
    open_ = true;
    finished_ = false;
    bytes_ = 0;
    // No step carries the id -1, so the first bytes to reach a slot claim it and start its count
    // afresh.
    stepIds_.fill(-1);
    stepBytes_.fill(0);
    offset_ = 0;
    committed_ = {};
    pending_ = {};
    resyncs_ = 0;
    lockLosses_ = 0;
    lockOffset_.reset();
    lead_.reset();
    locked_ = false;
    ++generation_;
    variant_ = {};
    twinsOpen_ = false;
    keptFrom_ = 0;
    engine_.reset();
    carryLen_ = 0;
    suspect_ = false;
    burstOpen_ = false;
    burstBytes_.clear();
    burstEvents_.clear();
    lostAt_ = 0;
    events_.clear();
    eventsLeftOut_ = 0;
    timeline_.clear();
    // Has to follow the clearing of offset_, from which the search takes its start.
    startSearch();
}

// Locks at offset 0 without a search, for a stream whose start is known. It does nothing once
// bytes have been processed or when there is no pattern, so it belongs between reset() and the
// first feed().
void LinkChecker::expectFrom(Variant variant, std::uint64_t start) {
    if (pattern_ == Pattern::None || offset_ != 0)
        return;
    if (wordBytes_ > 0) {
        next_ = static_cast<std::uint32_t>(start) & wordMask_;
        // Only the byte order varies for a counter; the other two fields get the values
        // lockCounterAt() gives them, so both ways to a lock report alike.
        variant.msbFirst = true;
        variant.inverted = false;
        lockedAt(0, 0, variant, {});
        return;
    }
    // The sequence's first n bits are the start state.
    std::uint64_t state = start & ((std::uint64_t{1} << taps_.n) - 1);
    // A register of zeros would produce zeros for ever, which is no PRBS, so it starts from 1.
    if (state == 0)
        state = 1;
    variant.bigEndian = false;
    startEngine(variant, state);
    lockedAt(0, 0, variant, {});
}

// Sets up the predictor for a stream whose next bits are `ahead`, though none of the bytes before
// them were received.
void LinkChecker::startEngine(Variant variant, std::uint64_t ahead) {
    // The engine predicts from the 128 bits before the next byte: run back from there.
    PrbsBackward back(taps_, variant, ahead);
    std::uint8_t window[kLockBytes];
    // Going backward yields the newest byte first, so the window is filled from its end.
    for (int i = kLockBytes - 1; i >= 0; --i)
        window[i] = back.previous();
    engine_.emplace(pattern_, variant, window);
}

// Tells whether bytes are due. Closing ends the present wait and counts it as a stall up to now;
// opening restarts the clock, so the time spent closed is no stall.
void LinkChecker::setOpen(bool open, Time now) {
    if (open == open_ || finished_)
        return;
    if (open) {
        lastEvent_ = now;
    } else {
        longestStall_ = std::max(longestStall_, now - lastEvent_);
        noteStall(now);
    }
    open_ = open;
}

// Takes time in which the stream was held out of the stall clock and the average rate, and notes
// it as an event.
void LinkChecker::held(Time duration, CheckEvent::Hold why, Time now) {
    if (finished_ || duration <= Time{0})
        return;
    CheckEvent e = event(CheckEvent::Kind::Held, bytes_, 0);
    e.duration = duration;
    e.hold = why;
    // This kind is only shown, at the very start: it enters neither heldTotal_ nor the stall
    // clock.
    if (why == CheckEvent::Hold::StartUpDrain) {
        e.at = Time{0};
    } else {
        // A hold that began before this check did is only its part since then.
        duration = std::min(duration, now - start_ - heldTotal_);
        if (duration <= Time{0})
            return;
        e.duration = duration;
        e.at = now - duration - start_;
        heldTotal_ += duration;
        // Moving the last event forward takes the hold out of the present wait. It stops at now,
        // as a last event in the future would make the wait negative.
        if (open_)
            lastEvent_ = std::min(now, lastEvent_ + duration);
    }
    publish(e);
}

// Call this before lastEvent_ moves, since the stall is measured from it. Waits shorter than
// kStallEvent make no event, though longestStall_ still takes them in.
void LinkChecker::noteStall(Time until) {
    if (!open_ || until - lastEvent_ < kStallEvent)
        return;
    CheckEvent e = event(CheckEvent::Kind::Stall, bytes_, 0);
    e.at = lastEvent_ - start_;
    e.duration = until - lastEvent_;
    publish(e);
}

CheckEvent LinkChecker::event(CheckEvent::Kind kind, std::uint64_t offset,
                              std::uint64_t size) const {
    CheckEvent e;
    e.kind = kind;
    // The time is that of the pass being processed; stalls and holds, which began earlier,
    // overwrite it.
    e.at = now_ - start_;
    e.offset = offset;
    e.size = size;
    return e;
}

// An event found inside a burst shares the burst's fate: endBurst() publishes it, loseLock() drops
// it.
void LinkChecker::record(const CheckEvent &event) {
    if (burstOpen_)
        burstEvents_.push_back(event);
    else
        publish(event);
}

// The timeline gets every event. The list holds kEventsKept until takeEvents() empties it, and
// what finds it full is only counted.
void LinkChecker::publish(const CheckEvent &event) {
    timeline_.addEvent(event);
    if (events_.size() < kEventsKept)
        events_.push_back(event);
    else
        ++eventsLeftOut_;
}

// The burst stayed below the loss threshold, so its errors were real: its tally and events become
// final, in stream order.
void LinkChecker::endBurst() {
    committed_.add(pending_);
    pending_ = {};
    burstOpen_ = false;
    for (const CheckEvent &e : burstEvents_)
        publish(e);
    burstEvents_.clear();
}

void LinkChecker::takeEvents(std::vector<CheckEvent> &into) {
    into.insert(into.end(), events_.begin(), events_.end());
    events_.clear();
}

// Before the first byte this moves the start of the run, so that earlier waiting counts neither as
// elapsed time nor as a stall. Later on, an open wait ends at `since` and goes into the longest
// stall.
void LinkChecker::startReception(Time since) {
    if (finished_)
        return;
    if (bytes_ == 0) {
        start_ = since;
        lastByte_ = since;
        longestStall_ = Time{};
    } else if (open_) {
        longestStall_ = std::max(longestStall_, since - lastEvent_);
    }
    lastEvent_ = since;
    open_ = true;
}

// The order matters: the twins must be settled before it is known whether there is a lock, a lock
// may still be found in a short stream, and only then can the last words be judged and the burst
// closed.
void LinkChecker::finish(Time now) {
    if (finished_)
        return;
    setOpen(false, now);
    // Settling replays the kept bytes, which can lose the lock and find another doubtful one, so
    // one round may not be enough.
    while (twinsOpen_)
        settleTwins(true);
    if (!locked_)
        lockOnWhatCame();
    if (locked_)
        settleEnd();
    // Too few wrong bytes came to call it a lost lock, so they count as errors.
    if (burstOpen_)
        endBurst();
    finished_ = true;
    // figures() takes this as its time once the run is finished, which freezes elapsed time and
    // rates.
    lastEvent_ = now;
}

void LinkChecker::feed(const std::uint8_t *bytes, std::size_t count, Time now) {
    if (count == 0 || finished_)
        return;
    now_ = now;
    countTime(count, now);
    // Without a pattern there is nothing to judge, but offset_ still keeps step with the stream.
    if (pattern_ == Pattern::None) {
        offset_ += count;
        return;
    }
    process(bytes, count);
}

void LinkChecker::countTime(std::size_t count, Time now) {
    // The wait before this pass has to be measured before lastEvent_ moves to now.
    if (open_) {
        longestStall_ = std::max(longestStall_, now - lastEvent_);
        noteStall(now);
    }
    open_ = true;
    lastEvent_ = now;
    lastByte_ = now;
    timeline_.addBytes(now - start_, count);
    bytes_ += count;
    // Bytes are summed by time step in a ring. A slot still holding an older step is taken over
    // and zeroed: with ten slots, step 23 would take slot 3 from step 13.
    const std::int64_t id = now / kRateStep;
    const std::size_t slot = static_cast<std::size_t>(id % kRateSteps);
    if (stepIds_[slot] != id) {
        stepIds_[slot] = id;
        stepBytes_[slot] = 0;
    }
    stepBytes_[slot] += count;
}

Figures LinkChecker::figures(Time now) const {
    if (finished_)
        now = lastEvent_;
    Figures f;
    f.bytes = bytes_;
    f.elapsed = now - start_;
    f.since_last_byte = now - lastByte_;
    const std::int64_t id = now / kRateStep;
    std::uint64_t lastSecond = 0;
    // A slot may still hold a step from long ago, as only arriving bytes renew it; the id tells
    // whether it lies among the last kRateSteps steps.
    for (int slot = 0; slot < kRateSteps; ++slot)
        if (stepIds_[slot] > id - kRateSteps && stepIds_[slot] <= id)
            lastSecond += stepBytes_[slot];
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // In the first second the bytes are divided by the time there was: 2 MB after half a second
    // are 4 MB/s, not 2.
    if (elapsed > 0)
        f.rate = double(lastSecond) / std::min(elapsed, 1.0) / 1e6;
    // Time in heldTotal_ is left out, so holds do not pull the average down.
    const double running = std::chrono::duration<double>(now - start_ - heldTotal_).count();
    if (running > 0)
        f.average_rate = double(bytes_) / running / 1e6;
    f.longest_stall = longestStall_;
    // The wait still going on may already be the longest, though it enters longestStall_ only when
    // it ends.
    if (open_)
        f.longest_stall = std::max(f.longest_stall, now - lastEvent_);

    // An open burst may yet be withdrawn: it shows once it has ended.
    const Tally &all = committed_;
    f.checked = all.checked;
    f.errors = all.errors;
    f.bit_errors = all.bit_errors;
    f.gaps = all.gaps;
    f.missing = all.missing;
    f.repeats = all.repeats;
    f.resyncs = resyncs_;
    f.lock_losses = lockLosses_;
    f.lock_offset = lockOffset_;
    f.lead = lead_;
    f.first_error_offset = all.firstError;
    f.pattern = pattern_;
    f.locked = locked_;
    f.variant = variant_;
    return f;
}

// A stage returns early when it changes the state, so the next one is chosen anew for the bytes
// left. Twins come first: while they are open, locked_ is still false and search() would otherwise
// take the bytes.
void LinkChecker::process(const std::uint8_t *bytes, std::size_t count) {
    while (count > 0) {
        const std::size_t used = twinsOpen_ ? keepForTwins(bytes, count)
                                 : locked_  ? checkLocked(bytes, count)
                                            : search(bytes, count);
        bytes += used;
        count -= used;
    }
}

// ---- Search -----------------------------------------------------------------------------

void LinkChecker::startSearch() {
    // The bit registers keep their old content. searchPrbs() masks out bits from before this point
    // and searchCounter() waits for two whole words, so old bits cannot lead to a lock.
    searchStart_ = offset_;
    searched_ = 0;
    keptFrom_ = offset_;
    kept_.clear();
    std::memset(prbsRun_, 0, sizeof prbsRun_);
    std::memset(counterRun_, 0, sizeof counterRun_);
    std::memset(counterWrapped_, 0, sizeof counterWrapped_);
}

void LinkChecker::keep(const std::uint8_t *bytes, std::size_t count) {
    // Enough that a lock in these bytes finds all it may run back over, wherever passes end.
    constexpr std::size_t kKept = kBackReach + 4 * kLockBytes;
    // kept_[i] is the byte at stream offset keptFrom_ + i, so both change together. Trimming only
    // at twice the wanted size saves moving the bytes on every pass, and doing it before the
    // insert leaves the new bytes whole.
    if (kept_.size() > 2 * kKept) {
        const std::size_t drop = kept_.size() - kKept;
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(drop));
        keptFrom_ += drop;
    }
    kept_.insert(kept_.end(), bytes, bytes + count);
}

// Where a check backward from a lock may begin: kBackReach before it, but not before the stream's
// start or the oldest byte kept. The inner minimum keeps the unsigned subtraction from wrapping.
std::uint64_t LinkChecker::backFrom(std::uint64_t lockAt) const {
    return std::max(keptFrom_, lockAt - std::min(lockAt, kBackReach));
}

std::size_t LinkChecker::search(const std::uint8_t *bytes, std::size_t count) {
    // The whole pass is kept before it is known where a lock falls, which is why a lock has to cut
    // kept_ back.
    keep(bytes, count);
    for (std::size_t i = 0; i < count; ++i) {
        // Blocks need both registers filled since the search began, as they do not mask out
        // unknown bits the way searchPrbs() does.
        if (!wordBytes_ && count - i >= 8 && searched_ >= kLockBytes) {
            const std::size_t taken = searchPrbsBlocks(bytes + i, count - i);
            i += taken;
            if (i == count)
                return count;
        }
        const std::uint8_t byte = bytes[i];
        ++offset_;
        ++searched_;
        ringMsb_ = ringMsb_ << 8 | byte;
        regLsb_ = regLsb_ << 8 | kReversed[byte];
        if (wordBytes_ > 0 ? searchCounter() : searchPrbs()) {
            // Drops the bytes after the one that locked, which process() will hand to the next
            // stage: a lock at index 9 of 100 drops 90.
            kept_.resize(kept_.size() - (count - i - 1));
            if (wordBytes_ > 0)
                lockCounter(foundCounter_, foundWrapped_);
            else
                lockPrbs(foundVariant_, foundAt_);
            return i + 1;
        }
    }
    return count;
}

// Eight bytes at a time, as searchPrbs() would take them one by one, for as long as none of
// them can lock; returns the bytes taken (a multiple of 8), leaving the rest to searchPrbs().
std::size_t LinkChecker::searchPrbsBlocks(const std::uint8_t *bytes, std::size_t count) {
    const int n = taps_.n;
    const int k = taps_.k;
    // A run that reaches the lock inside a block may end before the block does; a run that
    // starts inside cannot reach it (the lock needs more than 64 bits).
    const std::uint64_t nearLock = std::uint64_t(8 * kLockBytes - n) - 64;
    // The eight bytes before the last eight, needed for the repeated-byte test and to put ringMsb_
    // together again at the end.
    std::uint64_t older = static_cast<std::uint64_t>(ringMsb_ >> 64);
    std::uint64_t msbPrevious = static_cast<std::uint64_t>(ringMsb_);
    std::uint64_t lsbPrevious = regLsb_;
    std::uint64_t runs[2][2];
    std::memcpy(runs, prbsRun_, sizeof runs);
    std::size_t used = 0;
    for (; count - used >= 8; used += 8) {
        if (runs[0][0] >= nearLock || runs[0][1] >= nearLock || runs[1][0] >= nearLock ||
            runs[1][1] >= nearLock) {
            // Only a window of one repeated byte follows the recurrence with no lock to take.
            const std::uint64_t next = PrbsEngine::load(bytes + used, 8, true);
            // A block passes here only if it and the 16 bytes before it are all 0x00 or all 0xff,
            // which searchPrbs() refuses to lock on. Anything else is left to the search byte by
            // byte.
            const std::uint64_t same = (next & 0xff) * 0x0101010101010101ull;
            if ((same != 0 && same != ~std::uint64_t{0}) || next != same || msbPrevious != same ||
                older != same)
                break;
        }
        const std::uint64_t msb = PrbsEngine::load(bytes + used, 8, true);
        const std::uint64_t lsb = reverseBitsOfBytes(msb);
        // A bit is wrong unless it equals the XOR of the bits n and k places back; shifted-in bits
        // of the previous block supply those beyond this one. Index 0 reads bytes lowest bit
        // first, index 1 highest first.
        const std::uint64_t wrong[2] = {
            lsb ^ (lsb >> n | lsbPrevious << (64 - n)) ^ (lsb >> k | lsbPrevious << (64 - k)),
            msb ^ (msb >> n | msbPrevious << (64 - n)) ^ (msb >> k | msbPrevious << (64 - k))};
        for (int order = 0; order < 2; ++order) {
            updateRun(runs[order][0], wrong[order], 64);
            // Inverting the stream flips all three terms, so the XOR of a right inverted stream is
            // 1 throughout. The complement therefore counts the inverted run.
            updateRun(runs[order][1], ~wrong[order], 64);
        }
        older = msbPrevious;
        msbPrevious = msb;
        lsbPrevious = lsb;
    }
    // Hands back the state single steps would have left, so searchPrbs() can go on from here.
    std::memcpy(prbsRun_, runs, sizeof runs);
    ringMsb_ = Bits128(older) << 64 | msbPrevious;
    regLsb_ = lsbPrevious;
    offset_ += used;
    searched_ += used;
    return used;
}

bool LinkChecker::searchPrbs() {
    // Bit p (0 newest) of a register is the stream's bit p places back; its recurrence needs
    // the bit n places further back, which must have come since the search began.
    std::uint64_t known = 0xff;
    // With n = 7, one byte into the search only its newest bit can be judged, and known is 0x01.
    // Bits masked out count as right, so a run may also include bits that were not tested.
    const std::int64_t reach = std::int64_t(searched_ * 8) - taps_.n;
    if (reach < 8)
        known = reach <= 0 ? 0 : (std::uint64_t{1} << reach) - 1;
    const std::uint64_t registers[2] = {regLsb_, static_cast<std::uint64_t>(ringMsb_)};
    for (int msb = 0; msb < 2; ++msb) {
        const std::uint64_t r = registers[msb];
        const std::uint64_t wrong = (r ^ r >> taps_.n ^ r >> taps_.k) & 0xff;
        updateRun(prbsRun_[msb][0], wrong & known, 8);
        updateRun(prbsRun_[msb][1], ~wrong & known, 8);
    }
    // A constant line of zeros or ones satisfies the recurrence, plain or inverted, but carries no
    // pattern.
    if (searched_ < kLockBytes || ringMsb_ == 0 || ringMsb_ == ~Bits128{0})
        return false;
    for (int msb = 1; msb >= 0; --msb) {
        for (int inverted = 0; inverted < 2; ++inverted) {
            const std::uint64_t run = prbsRun_[msb][inverted];
            // The first n bits of the window have nothing before them in it to be tested against,
            // so a window of 128 bits with n = 7 locks on a run of 121.
            if (run < std::uint64_t(8 * kLockBytes - taps_.n))
                continue;
            // The run's first n bits only seeded it; a part byte at its start does not count.
            const std::int64_t firstBit = std::max<std::int64_t>(
                std::int64_t(searchStart_ * 8), std::int64_t(offset_ * 8 - run) - taps_.n);
            foundVariant_ = Variant{msb == 1, inverted == 1, false};
            // Rounds up to the first whole byte: a run from bit 13 starts at byte 2. The maximum
            // above keeps it within this search, since the untested bits lengthen the run.
            foundAt_ = static_cast<std::uint64_t>(firstBit + 7) / 8;
            return true;
        }
    }
    return false;
}

bool LinkChecker::searchCounter() {
    const int bytes = wordBytes_;
    if (searched_ < std::uint64_t(2 * bytes))
        return false;
    // The word boundary is unknown, so each byte position within a word has its own run, continued
    // once per word.
    const int phase = static_cast<int>(searched_ % std::uint64_t(bytes));
    const auto last = static_cast<std::uint64_t>(ringMsb_);
    // The ring has the newest byte lowest, so its last two words read directly as big-endian;
    // little-endian is the same with the bytes swapped.
    const auto currentBe = static_cast<std::uint32_t>(last & wordMask_);
    const auto previousBe = static_cast<std::uint32_t>((last >> (8 * bytes)) & wordMask_);
    for (int bigEndian = 0; bigEndian < (bytes > 1 ? 2 : 1); ++bigEndian) {
        const std::uint32_t current = bigEndian ? currentBe : swapWord(currentBe, bytes);
        const std::uint32_t previous = bigEndian ? previousBe : swapWord(previousBe, bytes);
        std::uint32_t &run = counterRun_[phase][bigEndian];
        bool &wrapped = counterWrapped_[phase][bigEndian];
        if (current == ((previous + 1) & wordMask_)) {
            ++run;
            // Remembers that the low byte passed zero within the run. Only then do the two byte
            // orders read differently, which lockCounter() uses to lock without waiting.
            wrapped = wrapped || (current & 0xff) == 0;
        } else {
            run = 0;
            wrapped = false;
        }
        // The run counts steps between words, one fewer than the words: 16 bytes of a two-byte
        // counter are 8 words and 7 steps.
        if (run >= std::uint32_t(kLockBytes / bytes - 1)) {
            // Goes back to the run's first word: at offset 32 with a run of 7, two-byte words and
            // 0x0107 as the latest, that is offset 16 and value 0x0100.
            foundCounter_ = {offset_ - std::uint64_t(run + 1) * bytes, (current - run) & wordMask_,
                             bigEndian == 1};
            foundWrapped_ = wrapped;
            return true;
        }
    }
    return false;
}

void LinkChecker::lockPrbs(Variant variant, std::uint64_t runStart) {
    std::uint8_t window[kLockBytes];
    // Unpacks the ring oldest byte first, the order in which the engine takes its window.
    for (int i = 0; i < kLockBytes; ++i)
        window[i] = static_cast<std::uint8_t>(ringMsb_ >> (8 * (kLockBytes - 1 - i)));
    engine_.emplace(pattern_, variant, window);
    // Run back from the 16 bytes that locked: the bytes of the run before them follow anyway.
    const std::uint64_t lockAt = offset_ - kLockBytes;
    const std::uint64_t begin = backFrom(lockAt);
    // The window's first eight bytes lie just ahead of lockAt, so going back from them gives what
    // should have come right before it.
    PrbsBackward back(taps_, variant, PrbsBackward::aheadOf(window, 8, variant));
    lockedAt(runStart, lockAt, variant,
             checkBackPrbs(back, kept_.data() + (begin - keptFrom_), begin, lockAt));
}

// A one-byte counter has no byte order to doubt, a wrap has already settled the others, and a
// trial is given its reading. The rest must first be compared with their twin.
void LinkChecker::lockCounter(const CounterLock &lock, bool settled) {
    if (wordBytes_ > 1 && !settled && !trial_)
        openTwins(lock);
    else
        lockCounterAt(lock);
}

// Returns the offset from which the stream was judged, which trial() uses to compare readings.
std::uint64_t LinkChecker::lockCounterAt(const CounterLock &lock) {
    // The next word is the lock's value plus the words since: locked at 16 with 0x0100, offset 32
    // and two-byte words give 0x0108. In a replay offset_ is still at the lock and nothing is
    // added.
    next_ = (lock.value + static_cast<std::uint32_t>((offset_ - lock.at) / wordBytes_)) & wordMask_;
    const std::uint64_t begin = backFrom(lock.at);
    BackVerdict back = checkBackCounter(wordBytes_, lock.bigEndian, lock.value,
                                        kept_.data() + (begin - keptFrom_), begin, lock.at);
    // Read before the verdict is moved into lockedAt().
    const std::uint64_t from = back.from;
    lockedAt(lock.at, lock.at, Variant{true, false, lock.bigEndian}, std::move(back));
    return from;
}

// Common end of every way to a lock. The bytes from runChecked to offset_ are taken as right;
// those before it are judged by `back`, so no byte is counted twice.
void LinkChecker::lockedAt(std::uint64_t runStart, std::uint64_t runChecked, Variant variant,
                           BackVerdict back) {
    locked_ = true;
    ++generation_;
    variant_ = variant;
    // A first lock fixes the lead and the lock offset. Any later one is a resync, its event
    // spanning from where the lock was lost to where the pattern holds again.
    if (lockOffset_) {
        ++resyncs_;
        publish(
            event(CheckEvent::Kind::Resync, back.from, back.from - std::min(back.from, lostAt_)));
    } else {
        lockOffset_ = runStart;
        lead_ = back.from;
    }
    committed_.checked += offset_ - runChecked;
    Tally before;
    before.checked = back.checked;
    before.errors = back.errors;
    before.bit_errors = back.bit_errors;
    before.gaps = back.gaps;
    before.missing = back.missing;
    before.repeats = back.repeats;
    before.firstError = back.firstError;
    committed_.add(before);
    for (CheckEvent &e : back.events) {
        // These errors lie in bytes kept from before the lock, so they get the time of the pass in
        // which they were found.
        e.at = now_ - start_;
        publish(e);
    }
    carryLen_ = 0;
    suspect_ = false;
    burstOpen_ = false;
    kept_.clear();
}

// The better reading loses the lock less often, then has fewer faults, then accounts for the
// stream from earlier on.
bool LinkChecker::Score::operator<(const Score &other) const {
    if (lockLosses != other.lockLosses)
        return lockLosses < other.lockLosses;
    if (faults != other.faults)
        return faults < other.faults;
    return from < other.from;
}

void LinkChecker::openTwins(const CounterLock &lock) {
    // Little-endian at one word boundary reads as big-endian one byte later, and back, while
    // the low byte does not wrap.
    twinsOpen_ = true;
    lock_ = lock;
    twin_.bigEndian = !lock.bigEndian;
    // Little-endian at 16 has its big-endian twin at 17; big-endian at 16 with four-byte words has
    // its little-endian twin at 19, where the low byte lies.
    twin_.at = lock.at + std::uint64_t(lock.bigEndian ? wordBytes_ - 1 : 1);
    twin_.value = 0;
    for (int i = 0; i < wordBytes_; ++i) {
        const int shift = 8 * (twin_.bigEndian ? wordBytes_ - 1 - i : i);
        twin_.value |= std::uint32_t(kept_[twin_.at - keptFrom_ + std::uint64_t(i)]) << shift;
    }
    // Settled two words after a wrap; one wrong byte can make a wrap look like the other
    // reading's, so it takes up to three.
    std::uint32_t toWrap = (0x100 - (lock.value & 0xff)) & 0xff;
    if (toWrap == 0)
        toWrap = 0x100;
    // No wrap was seen in the run, so the coming one lies beyond it and settleAt_ is ahead of
    // offset_, as keepForTwins() needs. From 0x0130 with two-byte words it is 420 bytes after the
    // lock.
    settleAt_ = lock.at + (toWrap + 2) * std::uint64_t(wordBytes_);
    settleRounds_ = 0;
}

// Until the reading is settled, bytes are only stored: they count as checked when settleTwins()
// replays them. It takes bytes up to settleAt_ at most.
std::size_t LinkChecker::keepForTwins(const std::uint8_t *bytes, std::size_t count) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(count, settleAt_ - offset_));
    kept_.insert(kept_.end(), bytes, bytes + take);
    offset_ += take;
    if (offset_ == settleAt_)
        settleTwins(false);
    return take;
}

void LinkChecker::settleTwins(bool atEnd) {
    std::vector<std::uint8_t> kept;
    // Taken out of the member because the replay below refills and clears kept_ while reading
    // these bytes.
    kept.swap(kept_);
    const std::uint64_t from = keptFrom_;
    const Score found = trial(lock_, kept, from);
    const Score other = trial(twin_, kept, from);
    // One fault more or less decides nothing, as a single wrong byte can cause it; two, or a
    // different number of lost locks, do.
    const bool told = found.lockLosses != other.lockLosses || found.faults >= other.faults + 2 ||
                      other.faults >= found.faults + 2;
    // Undecided, it waits for another 256 words and so another wrap. The third round decides
    // whatever the scores, and so does the end of the stream.
    if (!atEnd && !told && ++settleRounds_ < 3) {
        kept.swap(kept_);
        settleAt_ += 0x100 * std::uint64_t(wordBytes_);
        return;
    }
    // Must be closed before the replay, or process() would only store the bytes again.
    twinsOpen_ = false;
    // On equal scores the reading that locked first stays.
    replay(other < found ? twin_ : lock_, kept, from);
}

// Goes back to the lock and runs the kept bytes as if they were just arriving. Only those before
// the lock go into kept_, for the check backward; the rest pass through process().
std::uint64_t LinkChecker::replay(const CounterLock &lock, const std::vector<std::uint8_t> &kept,
                                  std::uint64_t from) {
    const std::size_t before = static_cast<std::size_t>(lock.at - from);
    keptFrom_ = from;
    kept_.assign(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(before));
    offset_ = lock.at;
    const std::uint64_t judgedFrom = lockCounterAt(lock);
    process(kept.data() + before, kept.size() - before);
    return judgedFrom;
}

// Runs one reading on a scratch checker, so nothing here changes. trial_ makes counter locks in it
// settle at once; otherwise it would open twins and start trials of its own.
LinkChecker::Score LinkChecker::trial(const CounterLock &lock,
                                      const std::vector<std::uint8_t> &kept,
                                      std::uint64_t from) const {
    LinkChecker t(pattern_);
    t.trial_ = true;
    // A first lock or a resync, as here.
    t.lockOffset_ = lockOffset_;
    t.lostAt_ = lostAt_;
    Score score;
    score.from = t.replay(lock, kept, from);
    // Judges the last word and closes an open burst, so that the faults counted below are
    // complete.
    t.finish(Time{});
    score.lockLosses = t.lockLosses_;
    score.faults = t.committed_.errors + t.committed_.gaps + t.committed_.repeats;
    return score;
}

// For a stream that ended before a lock could form: it locks if all the bytes since the search
// began fit one reading. If none fits, the checker stays unlocked.
void LinkChecker::lockOnWhatCame() {
    // Anything longer would have locked if it followed the pattern.
    if (pattern_ == Pattern::None || kept_.empty() || keptFrom_ != searchStart_ ||
        kept_.size() > 4 * kLockBytes)
        return;
    const std::vector<std::uint8_t> came = kept_;
    const std::uint64_t from = keptFrom_;
    if (wordBytes_ > 0) {
        // Tries each place the first whole word could start, shortest lead first; the first
        // reading that fits is taken.
        for (int lead = 0; lead < wordBytes_; ++lead) {
            for (const bool bigEndian : {false, true}) {
                if (bigEndian && wordBytes_ == 1)
                    continue;
                if (const auto lock = counterThroughout(came, lead, bigEndian)) {
                    replay(*lock, came, from);
                    return;
                }
            }
        }
        return;
    }
    for (const bool msbFirst : {true, false}) {
        for (const bool inverted : {false, true}) {
            const Variant variant{msbFirst, inverted, false};
            if (!prbsThroughout(came, variant))
                continue;
            // Bits beyond a stream shorter than the register are free: ones keep it from zero.
            const int count = static_cast<int>(std::min<std::size_t>(came.size(), 8));
            std::uint64_t ahead = PrbsBackward::aheadOf(came.data(), count, variant);
            // Skipped for eight bytes, which fill all 64 bits, as a shift by 64 is undefined.
            if (8 * count < 64)
                ahead |= ~std::uint64_t{0} << (8 * count);
            kept_.clear();
            // The stream is taken from its first byte as if the start had been known, so process()
            // below counts each byte once and the lock itself adds none.
            offset_ = from;
            startEngine(variant, ahead);
            BackVerdict none;
            none.from = from;
            lockedAt(from, from, variant, std::move(none));
            process(came.data(), came.size());
            return;
        }
    }
}

// Takes the first word after the lead as the start value and requires every later byte to follow
// from it. It needs one whole word, and leaves the lead's own bytes to the check backward.
std::optional<LinkChecker::CounterLock>
LinkChecker::counterThroughout(const std::vector<std::uint8_t> &came, int lead,
                               bool bigEndian) const {
    const std::size_t size = std::size_t(wordBytes_);
    if (came.size() < std::size_t(lead) + size)
        return std::nullopt;
    auto byteOf = [&](std::uint32_t value, std::size_t index) {
        return static_cast<std::uint8_t>(value >> (8 * (bigEndian ? size - 1 - index : index)));
    };
    std::uint32_t first = 0;
    for (std::size_t i = 0; i < size; ++i)
        first |= std::uint32_t(came[std::size_t(lead) + i]) << (8 * (bigEndian ? size - 1 - i : i));
    // Every byte from the first whole word on, a part word at the end included.
    for (std::size_t at = std::size_t(lead); at < came.size(); ++at) {
        const std::size_t word = (at - std::size_t(lead)) / size;
        const std::uint32_t value = (first + static_cast<std::uint32_t>(word)) & wordMask_;
        if (came[at] != byteOf(value, (at - std::size_t(lead)) % size))
            return std::nullopt;
    }
    return CounterLock{keptFrom_ + std::uint64_t(lead), first, bigEndian};
}

bool LinkChecker::prbsThroughout(const std::vector<std::uint8_t> &came, Variant variant) const {
    const int n = taps_.n;
    const int k = taps_.k;
    const std::size_t bits = 8 * came.size();
    auto bit = [&](std::size_t i) {
        const int shift = variant.msbFirst ? 7 - int(i % 8) : int(i % 8);
        return (((came[i / 8] >> shift) & 1) != 0) != variant.inverted;
    };
    // Fewer bits than the register holds can be the start of some sequence, so nothing can
    // contradict them.
    if (bits < std::size_t(n))
        return true;
    // A register of zeros stays zeros: that is no PRBS.
    bool any = false;
    for (int i = 0; i < n; ++i)
        any = any || bit(std::size_t(i));
    if (!any)
        return false;
    // On booleans != is XOR, so this is the same recurrence as in the search, with the inversion
    // already removed by bit().
    for (std::size_t i = std::size_t(n); i < bits; ++i)
        if (bit(i) != (bit(i - std::size_t(n)) != bit(i - std::size_t(k))))
            return false;
    return true;
}

// ---- Locked -----------------------------------------------------------------------------

std::size_t LinkChecker::checkLocked(const std::uint8_t *bytes, std::size_t count) {
    // loseLock() runs the rest of its chunk through process() itself and may even lock again. A
    // changed generation therefore means the chunk is used up and the rest of the pass must go
    // back to process() to choose a stage.
    const unsigned generation = generation_;
    const std::size_t unit = wordBytes_ > 0 ? std::size_t(wordBytes_) : 1;
    std::size_t used = 0;
    if (carryLen_ > 0) {
        // A word split by the end of the last pass.
        const std::size_t more = std::min(count, unit - carryLen_);
        std::memcpy(carry_ + carryLen_, bytes, more);
        carryLen_ += more;
        used = more;
        if (carryLen_ < unit)
            return used;
        std::uint8_t word[4];
        // The word is copied out and the carry emptied first, because a lock lost in checkChunk()
        // can fill the carry anew.
        std::memcpy(word, carry_, unit);
        carryLen_ = 0;
        checkChunk(word, static_cast<int>(unit));
        if (generation_ != generation)
            return used;
    }
    // Eight bytes hold whole words of one, two or four bytes, so no word is split here.
    while (count - used >= 8) {
        checkChunk(bytes + used, 8);
        used += 8;
        if (generation_ != generation)
            return used;
    }
    const std::size_t rest = count - used;
    const std::size_t whole = rest - rest % unit;
    if (whole > 0) {
        checkChunk(bytes + used, static_cast<int>(whole));
        used += whole;
        if (generation_ != generation)
            return used;
    }
    // A part word at the end counts as used and waits for the next pass. Reaching here with a
    // changed generation would overwrite a carry left by the nested search.
    carryLen_ = count - used;
    std::memcpy(carry_, bytes + used, carryLen_);
    return count;
}

// Takes one to eight bytes, for a counter whole words only. Data that matches is counted in one
// step; any doubt sends it to the slow path.
void LinkChecker::checkChunk(const std::uint8_t *bytes, int count) {
    if (engine_) {
        const std::uint64_t got = PrbsEngine::load(bytes, count, variant_.msbFirst);
        const std::uint64_t want = engine_->expect(count);
        // The generator runs on with what was expected, so a wrong bit stays one wrong bit.
        engine_->append(want, count);
        // Inside a burst even right bytes take the slow path, as they count towards its length and
        // may have to be searched again.
        if (got == want && !burstOpen_) {
            committed_.checked += std::uint64_t(count);
            offset_ += std::uint64_t(count);
            return;
        }
        checkPrbsSlowly(bytes, count, got ^ want);
        return;
    }
    if (!suspect_ && !burstOpen_ && PrbsEngine::load(bytes, count, false) == counterExpect(count)) {
        next_ = (next_ + std::uint32_t(count / wordBytes_)) & wordMask_;
        committed_.checked += std::uint64_t(count);
        offset_ += std::uint64_t(count);
        return;
    }
    const unsigned generation = generation_;
    for (int at = 0; at < count; at += wordBytes_) {
        // Gets the end of the chunk as well, so that a lost lock can take all that follows.
        checkWord(bytes + at, bytes + count);
        if (generation_ != generation)
            return;
    }
}

void LinkChecker::checkPrbsSlowly(const std::uint8_t *bytes, int count, std::uint64_t wrong) {
    for (int i = 0; i < count; ++i) {
        if (verdict(bytes[i], PrbsEngine::byteAt(wrong, i, count, variant_.msbFirst))) {
            loseLock(bytes + i + 1, std::size_t(count - i - 1));
            return;
        }
    }
}

// The next `count` bytes of the counter as a little-endian load would read them, to be compared in
// one step. Starts that would wrap within eight bytes use the loop at the end, which masks each
// number.
std::uint64_t LinkChecker::counterExpect(int count) const {
    std::uint64_t value = 0;
    if (wordBytes_ == 1) {
        value = kCounter8[next_];
    } else if (wordBytes_ == 2 && next_ <= 0xfffc) {
        // Four consecutive numbers in four 16-bit lanes: 0x0010 gives 0010, 0011, 0012 and 0013.
        // Up to 0xfffc no lane carries into the next.
        value = next_ * 0x0001000100010001ull + 0x0003000200010000ull;
        if (variant_.bigEndian)
            value = ((value & 0x00ff00ff00ff00ffull) << 8) | ((value >> 8) & 0x00ff00ff00ff00ffull);
    } else if (wordBytes_ == 4 && next_ != 0xffffffffu) {
        value = std::uint64_t(next_) | std::uint64_t(next_ + 1) << 32;
        if (variant_.bigEndian)
            value = std::uint64_t(__builtin_bswap32(next_)) |
                    std::uint64_t(__builtin_bswap32(next_ + 1)) << 32;
    } else {
        for (int word = 0; word * wordBytes_ < count; ++word) {
            const std::uint32_t number = (next_ + std::uint32_t(word)) & wordMask_;
            for (int i = 0; i < wordBytes_; ++i)
                value |= std::uint64_t(wordByte(number, i)) << (8 * (word * wordBytes_ + i));
        }
    }
    return value & PrbsEngine::mask(count);
}

std::uint32_t LinkChecker::readWord(const std::uint8_t *word) const {
    std::uint32_t value = 0;
    for (int i = 0; i < wordBytes_; ++i)
        value |= std::uint32_t(word[i]) << (8 * (variant_.bigEndian ? wordBytes_ - 1 - i : i));
    return value;
}

// The inverse of readWord(), with the index in stream order: byte 0 of 0x1234 is 0x12 big-endian
// and 0x34 little-endian.
std::uint8_t LinkChecker::wordByte(std::uint32_t value, int index) const {
    return static_cast<std::uint8_t>(value >>
                                     (8 * (variant_.bigEndian ? wordBytes_ - 1 - index : index)));
}

void LinkChecker::checkWord(const std::uint8_t *word, const std::uint8_t *end) {
    const int size = wordBytes_;
    const std::uint32_t value = readWord(word);
    if (!suspect_) {
        if (value == next_) {
            next_ = (next_ + 1) & wordMask_;
            // Passed on byte by byte since a burst may be open, where right bytes count too.
            for (int i = 0; i < size; ++i)
                if (verdict(word[i], 0)) {
                    loseLock(word + i + 1, std::size_t(end - word - i - 1));
                    return;
                }
            return;
        }
        // Wrong, or the first word after a jump: the next word tells.
        suspect_ = true;
        suspectValue_ = value;
        suspectExpected_ = next_;
        std::memcpy(suspectBytes_, word, std::size_t(size));
        next_ = (next_ + 1) & wordMask_;
        return;
    }

    // Settle the suspect, then this word, in stream order.
    std::uint8_t bytes[8];
    std::uint8_t wrong[8];
    int settle = 0;
    const std::uint8_t *rest = word + size; // what a lost lock must search again after these
    // Expecting 10 and reading 15 then 16 is a jump, as 16 follows the suspect. Reading 15 then 11
    // is one wrong word, as 11 is what was due.
    const bool jump = value != next_ && value == ((suspectValue_ + 1) & wordMask_);
    for (int i = 0; i < size; ++i) {
        bytes[settle] = suspectBytes_[i];
        wrong[settle++] =
            jump ? 0 : static_cast<std::uint8_t>(suspectBytes_[i] ^ wordByte(suspectExpected_, i));
    }
    if (jump) {
        // The distance is taken round the counter's range, and up to half of it means data is
        // missing. With two-byte words, 15 for 10 is a gap of 5 words or 10 bytes; 7 for 10 gives
        // 0xfffd, a repeat of 3 words or 6 bytes.
        const std::uint32_t ahead = (suspectValue_ - suspectExpected_) & wordMask_;
        if (ahead <= wordMask_ / 2) {
            ++tally().gaps;
            tally().missing += std::uint64_t(ahead) * std::uint64_t(size);
            record(event(CheckEvent::Kind::Gap, offset_, std::uint64_t(ahead) * size));
        } else {
            ++tally().repeats;
            const std::uint64_t again = (std::uint64_t{wordMask_} + 1 - ahead) * size;
            record(event(CheckEvent::Kind::Repeat, offset_, again));
        }
    }
    if (jump || value == next_) {
        for (int i = 0; i < size; ++i) {
            bytes[settle] = word[i];
            wrong[settle++] = 0;
        }
        // After a jump the counter goes on from the new position, so the words that follow are
        // right again.
        next_ = (value + 1) & wordMask_;
        suspect_ = false;
    } else {
        // The suspect was wrong, and so far this one is too.
        suspectValue_ = value;
        suspectExpected_ = next_;
        std::memcpy(suspectBytes_, word, std::size_t(size));
        next_ = (next_ + 1) & wordMask_;
        rest = word;
    }
    for (int i = 0; i < settle; ++i) {
        if (verdict(bytes[i], wrong[i])) {
            // What is settled but not yet judged comes from the local buffer and the rest from the
            // chunk; loseLock() needs them in one piece, in stream order.
            std::vector<std::uint8_t> again(bytes + i + 1, bytes + settle);
            again.insert(again.end(), rest, end);
            loseLock(again.data(), again.size());
            return;
        }
    }
}

// Judges the byte at offset_ and moves on. True means the burst has reached kBurstLoss wrong
// bytes: the caller must hand every byte not yet judged to loseLock() and stop.
bool LinkChecker::verdict(std::uint8_t byte, std::uint8_t wrong) {
    if (!burstOpen_) {
        if (wrong == 0) {
            ++committed_.checked;
            ++offset_;
            return false;
        }
        burstOpen_ = true;
        burstStart_ = offset_;
        burstLen_ = 0;
        burstBad_ = 0;
        burstBytes_.clear();
        burstEvents_.clear();
        pending_ = {};
    }
    // Right bytes within the burst are kept too, since a lost lock searches the whole burst again.
    burstBytes_.push_back(byte);
    ++burstLen_;
    ++pending_.checked;
    if (wrong != 0) {
        ++burstBad_;
        ++pending_.errors;
        // A byte wrong by 0x81 is one error and two bit errors.
        pending_.bit_errors += std::uint64_t(std::popcount(wrong));
        if (!pending_.firstError)
            pending_.firstError = offset_;
        noteError(byte, wrong);
    }
    ++offset_;
    // Tested before the length, so a burst that reaches the threshold on its last byte still loses
    // the lock.
    if (burstBad_ >= kBurstLoss)
        return true;
    if (burstLen_ >= kBurstBytes)
        endBurst();
    return false;
}

void LinkChecker::noteError(std::uint8_t byte, std::uint8_t wrong) {
    // Wrong bytes side by side are one error.
    CheckEvent *last = burstEvents_.empty() ? nullptr : &burstEvents_.back();
    // A new event also starts when the last one is full, so a long stretch of wrong bytes becomes
    // several events and the index below stays within the arrays.
    if (!last || last->kind != CheckEvent::Kind::Error || last->offset + last->size != offset_ ||
        last->shown >= CheckEvent::kShownBytes) {
        burstEvents_.push_back(event(CheckEvent::Kind::Error, offset_, 0));
        last = &burstEvents_.back();
    }
    // wrong is the XOR of expected and received, so applying it to the byte gives back what was
    // expected.
    last->expected[last->shown] = static_cast<std::uint8_t>(byte ^ wrong);
    last->received[last->shown] = byte;
    ++last->shown;
    ++last->size;
}

void LinkChecker::loseLock(const std::uint8_t *rest, std::size_t restCount) {
    // The burst was the pattern slipping, not wrong bytes: search it again from its start.
    std::vector<std::uint8_t> again;
    // Taken out of the member because the new search may lock and open another burst while these
    // bytes are still being read.
    again.swap(burstBytes_);
    burstBytes_.reserve(kBurstBytes + 8);
    again.insert(again.end(), rest, rest + restCount);
    // Offset and tally go back to before the burst, as its bytes are about to be counted afresh.
    // Only the loss itself stays on record.
    offset_ = burstStart_;
    pending_ = {};
    ++lockLosses_;
    burstEvents_.clear();
    lostAt_ = burstStart_;
    // Published directly: the burst is still open here, and record() would put the event among
    // those of the burst.
    publish(event(CheckEvent::Kind::LockLost, burstStart_, std::uint64_t(burstLen_)));
    burstOpen_ = false;
    locked_ = false;
    suspect_ = false;
    carryLen_ = 0;
    engine_.reset();
    ++generation_;
    startSearch();
    // Returns once all these bytes are used, so callers must not pass them on again.
    process(again.data(), again.size());
}

void LinkChecker::settleEnd() {
    // Eight bytes are enough: a suspect word has at most four, and the carry is less than a word.
    std::uint8_t bytes[8];
    std::uint8_t wrong[8];
    int count = 0;
    if (suspect_) {
        // No successor came to call it a jump: it was a wrong word.
        for (int i = 0; i < wordBytes_; ++i) {
            bytes[count] = suspectBytes_[i];
            wrong[count++] =
                static_cast<std::uint8_t>(suspectBytes_[i] ^ wordByte(suspectExpected_, i));
        }
        suspect_ = false;
    }
    // A part word at the end is held against the first bytes of the word due; next_ has already
    // moved past any suspect.
    for (std::size_t i = 0; i < carryLen_; ++i) {
        bytes[count] = carry_[i];
        wrong[count++] =
            static_cast<std::uint8_t>(carry_[i] ^ wordByte(next_, static_cast<int>(i)));
    }
    carryLen_ = 0;
    // Suspect and carry occur only with counters of more than one byte or an unsettled word, so
    // after a PRBS this loop has nothing to judge.
    for (int i = 0; i < count; ++i)
        if (verdict(bytes[i], wrong[i])) {
            loseLock(bytes + i + 1, std::size_t(count - i - 1));
            return;
        }
}

} // namespace kdr740::check
