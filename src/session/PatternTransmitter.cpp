/*
 * Writes a pattern stream from a thread of its own, as fast as the board takes it or at a set
 * rate, while an optional second thread watches for a write that hangs. The writer fills a block,
 * sends it in as many writes as needed and books each under mutex_, where figures() reads the
 * totals. Both threads leave on stopping_, and the writer records how the run ended before it
 * calls onEnded.
 */
#include "PatternTransmitter.h"

#include "PatternSource.h"

#include <algorithm>
#include <vector>

namespace kdr740 {

namespace {

// A paced stream writes about this much time's worth at once, so its rate is even.
constexpr double kPacedBlockSeconds = 0.005;
// Writes start this large and grow while the board takes them quickly, and shrink while it
// is slow: a write then never waits long, so a slow but steady board shows as taking data
// rather than as stalled, and a stop or another writer never waits long either.
constexpr std::size_t kFirstBlock = 64 * 1024;
constexpr std::size_t kSmallestBlock = 4 * 1024;
// Between these two times the block size stays as it is.
constexpr std::chrono::milliseconds kQuickWrite{50};
constexpr std::chrono::milliseconds kSlowWrite{200};
// How often the watchdog looks at the write under way.
constexpr std::chrono::milliseconds kWatchEvery{20};

} // namespace

PatternTransmitter::Clock PatternTransmitter::steadyClock() {
    return [] {
        return std::chrono::duration_cast<Time>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
}

PatternTransmitter::PatternTransmitter(Write write, Clock clock)
    : write_(std::move(write)), clock_(std::move(clock)) {}

PatternTransmitter::~PatternTransmitter() {
    stop();
}

// The old threads must be joined first: they use the state reset here, and assigning to a joinable
// std::thread ends the program.
void PatternTransmitter::start(const Settings &settings) {
    stop();
    {
        std::lock_guard lock(mutex_);
        running_ = true;
        end_ = End::None;
        start_ = clock_();
        endedAt_ = start_;
        bytes_ = 0;
        longestWrite_ = Time{};
        writingSince_.reset();
        std::fill(std::begin(stepIds_), std::end(stepIds_), -1);
        std::fill(std::begin(stepBytes_), std::end(stepBytes_), 0);
    }
    stopping_ = false;
    stalled_ = false;
    thread_ = std::thread([this, settings] { run(settings); });
    if (settings.stallLimit)
        watchdog_ = std::thread([this, limit = *settings.stallLimit] { watch(limit); });
}

void PatternTransmitter::watch(Time stallLimit) {
    std::unique_lock lock(mutex_);
    while (running_ && !stopping_) {
        const Time every = std::min<Time>(kWatchEvery, std::max(stallLimit, Time{1}));
        wake_.wait_for(lock, every);
        // writingSince_ is empty between writes, so a paced stream waiting for its next turn does
        // not count as stalled.
        if (writingSince_ && clock_() - *writingSince_ >= stallLimit) {
            // Set before stopping_, so that a writer leaving its loop on stopping_ finds it.
            stalled_ = true;
            stopping_ = true;
            lock.unlock();
            wake_.notify_all();
            return;
        }
    }
}

void PatternTransmitter::requestStop() {
    {
        // Under the mutex, so the flag cannot change between a paced writer's check and its wait,
        // which would lose the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

// Joins the writer, so it must not be called from onWrite or onEnded, which run on that thread.
// The same goes for start().
void PatternTransmitter::stop() {
    requestStop();
    if (thread_.joinable())
        thread_.join();
    if (watchdog_.joinable())
        watchdog_.join();
}

bool PatternTransmitter::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

PatternTransmitter::End PatternTransmitter::end() const {
    std::lock_guard lock(mutex_);
    return end_;
}

// The caller holds mutex_. Ids kRateSteps apart share a slot, so a slot with an older id is
// emptied before it counts again.
void PatternTransmitter::addBytes(std::uint64_t count, Time now) {
    const std::int64_t id = now / kRateStep;
    const int slot = static_cast<int>(id % kRateSteps);
    if (stepIds_[slot] != id) {
        stepIds_[slot] = id;
        stepBytes_[slot] = 0;
    }
    stepBytes_[slot] += count;
    bytes_ += count;
}

double PatternTransmitter::rateLocked(Time now) const {
    const std::int64_t nowId = now / kRateStep;
    std::uint64_t recent = 0;
    for (int i = 0; i < kRateSteps; ++i)
        if (stepIds_[i] > nowId - kRateSteps && stepIds_[i] <= nowId)
            recent += stepBytes_[i];
    // Early in a run the divisor is the time so far: 500,000 bytes after 0.25 s give 2 MB/s, not
    // 0.5.
    const double window = std::min(1.0, std::chrono::duration<double>(now - start_).count());
    return window > 0 ? double(recent) / window / 1e6 : 0;
}

check::SendFigures PatternTransmitter::figures() const {
    std::lock_guard lock(mutex_);
    // After the end the clock stands at endedAt_, so the figures no longer change.
    const Time now = running_ ? clock_() : endedAt_;
    check::SendFigures f;
    f.bytes = bytes_;
    f.elapsed = now - start_;
    const double seconds = std::chrono::duration<double>(f.elapsed).count();
    f.average_rate = seconds > 0 ? double(bytes_) / seconds / 1e6 : 0;
    f.rate = rateLocked(now);
    f.longest_write = longestWrite_;
    // Counts the write under way too, so a hanging write shows before it returns.
    if (writingSince_)
        f.longest_write = std::max(f.longest_write, now - *writingSince_);
    return f;
}

void PatternTransmitter::run(Settings settings) {
    check::PatternSource source(settings.pattern, settings.variant, settings.start);
    const std::size_t largest = std::max<std::size_t>(settings.blockBytes, 1);
    std::size_t blockBytes = std::min(largest, kFirstBlock);
    const bool paced = settings.rate.has_value();
    const double bytesPerSecond = paced ? std::max(*settings.rate, kSlowestRate) * 1e6 : 0;
    // At 2 MB/s a block is 10,000 bytes; a very slow rate still gets 1.
    if (paced)
        blockBytes = std::clamp<std::size_t>(
            static_cast<std::size_t>(bytesPerSecond * kPacedBlockSeconds), 1, largest);
    // Sized for the largest block, as an unpaced block may grow up to that.
    std::vector<std::uint8_t> block(largest);
    std::uint64_t sent = 0;
    Time start;
    {
        std::lock_guard lock(mutex_);
        start = start_;
    }
    End end = End::Stopped;
    while (!stopping_) {
        std::size_t count = blockBytes;
        if (settings.bytes) {
            // Checked before any write, so a limit of 0 ends at once with End::Limit.
            if (sent >= *settings.bytes) {
                end = End::Limit;
                break;
            }
            count =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, *settings.bytes - sent));
        }
        if (paced) {
            // In seconds first: at a slow pace the time due passes what nanoseconds can hold.
            const double dueSeconds = double(sent) / bytesPerSecond;
            // Time due is counted from the start, not from the last block, so a late write is
            // caught up. At 2 MB/s, the block after 20,000 bytes is due at 10 ms.
            const Time now = clock_();
            const double waitSeconds =
                dueSeconds - std::chrono::duration<double>(now - start).count();
            if (waitSeconds > 0) {
                // The cap keeps the conversion to Time in range; after an hour the loop works out
                // the rest and waits again.
                const auto wait = std::chrono::duration_cast<Time>(
                    std::chrono::duration<double>(std::min(waitSeconds, 3600.0)));
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, wait, [this] { return stopping_.load(); });
                continue;
            }
        }
        source.fill(block.data(), count);
        // The whole block goes, however many writes it takes, so the stream stays unbroken.
        std::size_t at = 0;
        bool failed = false;
        const Time blockBegan = clock_();
        while (at < count && !stopping_) {
            const Time began = clock_();
            if (onWrite)
                onWrite(sent, static_cast<std::uint32_t>(count - at), began);
            {
                std::lock_guard lock(mutex_);
                // Kept from an earlier write that took nothing, so repeated empty writes add up to
                // one wait for the stall limit.
                if (!writingSince_)
                    writingSince_ = began;
            }
            std::uint32_t written = 0;
            const bool ok = write_(block.data() + at, static_cast<std::uint32_t>(count - at),
                                   written, stopping_);
            // Keeps at from passing count, whatever the writer reports.
            written = std::min<std::uint32_t>(written, static_cast<std::uint32_t>(count - at));
            const Time now = clock_();
            {
                std::lock_guard lock(mutex_);
                addBytes(written, now);
                // A write that took nothing is still waiting for the board.
                if (written > 0 || !ok) {
                    // writingSince_ is set here: this thread filled it above, and during a run no
                    // other thread clears it.
                    longestWrite_ = std::max(longestWrite_, now - *writingSince_);
                    writingSince_.reset();
                }
            }
            at += written;
            sent += written;
            if (!ok) {
                failed = true;
                break;
            }
        }
        if (failed) {
            end = End::Failed;
            break;
        }
        // Only a block sent whole tells the board's pace. 64 KiB in under 50 ms makes the next 128
        // KiB, over 200 ms makes it 32 KiB; a last block cut short by the limit never makes it
        // grow.
        if (!paced && at == count) {
            const Time took = clock_() - blockBegan;
            if (took < kQuickWrite && count == blockBytes)
                blockBytes = std::min(largest, blockBytes * 2);
            else if (took > kSlowWrite)
                blockBytes = std::max(std::min(largest, kSmallestBlock), blockBytes / 2);
        }
    }
    // The watchdog stops the loop through stopping_, which would otherwise read as Stopped, or as
    // Failed if the write gave up.
    if (stalled_)
        end = End::Stalled;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        end_ = end;
        endedAt_ = clock_();
        // A stop can leave a write that took nothing still open; its wait counts up to the end.
        if (writingSince_) {
            longestWrite_ = std::max(longestWrite_, endedAt_ - *writingSince_);
            writingSince_.reset();
        }
    }
    // Lets the watchdog see running_ false at once instead of after its next look.
    wake_.notify_all();
    // Called without the mutex and after running_ is false, so it may read end() and figures(). A
    // stop that was asked for is not told.
    if (end != End::Stopped && onEnded)
        onEnded(end);
}

} // namespace kdr740
