/*
 * Generates a pattern with faults and feeds it to a queue at a set rate. FaultyPattern decides the
 * bytes: it keeps the position of the next fault of each kind and copies clean pattern up to the
 * nearest. PatternStream's thread works out from the clock how many bytes are due, produces them
 * and pushes them. `mutex_` covers the pattern and the pace, and is let go during waits so that
 * purge() and stop() can get in.
 */
#include "PatternStream.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kdr740::device {

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// Bytes put in the queue at most per step; a step every millisecond or so.
constexpr std::size_t kStepBytes = 256 * 1024;
constexpr std::chrono::milliseconds kStepWait{1};

std::uint64_t firstAt(std::uint64_t every) {
    return every == 0 ? kNever : every;
}

} // namespace

// `nextFlip_` starts one lower than the other positions because the flip hits the M-th byte
// itself, not the place after it: with 8, it strikes when 7 bytes are out. `againAt_` at the end
// of `again_` means no repeat is going out.
FaultyPattern::FaultyPattern(const PatternStreamConfig &config)
    : config_(config), source_(config.pattern, config.variant, 1),
      nextDrop_(firstAt(config.drop.m)), nextRepeat_(firstAt(config.repeat.m)),
      nextFlip_(config.flip == 0 ? kNever : config.flip - 1), nextStall_(firstAt(config.stall.m)),
      recent_(config.repeat.m ? config.repeat.n : 0), again_(recent_.size()),
      againAt_(again_.size()) {}

std::uint64_t FaultyPattern::nextFault() const {
    return std::min({nextDrop_, nextRepeat_, nextFlip_, nextStall_});
}

// Repeated bytes are counted and recorded like fresh ones, so a later repeat can contain them.
void FaultyPattern::sendOut(const std::uint8_t *bytes, std::size_t count) {
    sent_ += count;
    if (recent_.empty())
        return;
    for (std::size_t i = 0; i < count; ++i) {
        recent_[recentAt_] = bytes[i];
        recentAt_ = (recentAt_ + 1) % recent_.size();
    }
}

std::size_t FaultyPattern::produce(std::uint8_t *out, std::size_t max) {
    std::size_t made = 0;
    while (made < max) {
        if (againAt_ < again_.size()) {
            // A repeat under way; faults that fall inside it wait for its end.
            const std::size_t step = std::min(max - made, again_.size() - againAt_);
            std::copy_n(again_.begin() + std::ptrdiff_t(againAt_), step, out + made);
            againAt_ += step;
            sendOut(out + made, step);
            made += step;
            continue;
        }
        // `nextStall_` moves on before the return, so the next call carries on past this stall.
        // `made` can be 0 here.
        if (sent_ >= nextStall_) {
            nextStall_ = sent_ + config_.stall.m;
            stall_ = std::chrono::milliseconds(config_.stall.n);
            return made;
        }
        if (sent_ >= nextDrop_) {
            // Only the source moves: `sent_` stays, so the gap is not counted as sent.
            source_.skip(config_.drop.n);
            nextDrop_ = sent_ + config_.drop.m;
            continue;
        }
        if (sent_ >= nextRepeat_) {
            // The ring's oldest byte is where it writes next.
            for (std::size_t i = 0; i < recent_.size(); ++i)
                again_[i] = recent_[(recentAt_ + i) % recent_.size()];
            againAt_ = 0;
            nextRepeat_ = sent_ + config_.repeat.m;
            continue;
        }
        if (sent_ >= nextFlip_) {
            source_.fill(out + made, 1);
            out[made] ^= 0x01;
            sendOut(out + made, 1);
            ++made;
            // `sent_` already counts the flipped byte: with a flip of 8, after the 8th byte 8 - 1
            // + 8 = 15, so the 16th is next.
            nextFlip_ = sent_ - 1 + config_.flip;
            continue;
        }
        // Each fault position is now beyond `sent_`, so the step is at least 1: at 10 with a fault
        // at 16, at most 6 bytes.
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(max - made, nextFault() - sent_));
        source_.fill(out + made, step);
        sendOut(out + made, step);
        made += step;
    }
    return made;
}

std::chrono::milliseconds FaultyPattern::takeStall() {
    return std::exchange(stall_, std::chrono::milliseconds{0});
}

PatternStream::PatternStream(PatternStreamConfig config, std::shared_ptr<LinkInbox> queue)
    : config_(config), queue_(std::move(queue)), pattern_(config_),
      paceStart_(std::chrono::steady_clock::now()) {
    thread_ = std::thread([this] { run(); });
}

PatternStream::~PatternStream() {
    // The session is over either way; closing its queue releases a wait for room.
    queue_->close();
    stop();
}

void PatternStream::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void PatternStream::purge() {
    {
        // Under the stream's lock, so no step in flight lands after the purge.
        std::lock_guard lock(mutex_);
        queue_->clear();
        // An endless stream goes on where it is; only the queue is emptied.
        if (config_.count > 0) {
            pattern_ = FaultyPattern(config_);
            paceStart_ = std::chrono::steady_clock::now();
            pacedBytes_ = 0;
        }
    }
    wake_.notify_all();
}

void PatternStream::run() {
    std::vector<std::uint8_t> step(kStepBytes);
    const double bytesPerSecond = config_.rate * 1e6;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        const bool up = queue_->waitForRoom();
        lock.lock();
        if (!up || stopping_)
            break;
        if (config_.count > 0 && pattern_.sent() >= config_.count) {
            wake_.wait(lock, [&] { return stopping_ || pattern_.sent() < config_.count; });
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        // Reckoned from the start of the pace, so a late wake-up is made up in the next step: at
        // 10 MB/s, 1 ms makes 10,000 bytes due.
        const double due = bytesPerSecond * std::chrono::duration<double>(now - paceStart_).count();
        auto wanted = static_cast<std::uint64_t>(std::max(0.0, due - double(pacedBytes_)));
        if (wanted > 4 * kStepBytes) {
            // Held back by a full queue: go on at the rate, not in a burst to catch up.
            pacedBytes_ += wanted - kStepBytes;
            wanted = kStepBytes;
        }
        if (config_.count > 0)
            wanted = std::min(wanted, config_.count - pattern_.sent());
        wanted = std::min<std::uint64_t>(wanted, kStepBytes);
        if (wanted > 0) {
            const std::size_t made = pattern_.produce(step.data(), wanted);
            // `made`, not `wanted`: a stall cuts the step short and the rest stays due.
            pacedBytes_ += made;
            queue_->push(step.data(), made);
            const auto stall = pattern_.takeStall();
            if (stall.count() > 0) {
                // Shifts the pace by the pause, or the bytes missed in it would come in a burst
                // afterwards.
                paceStart_ += stall;
                wake_.wait_for(lock, stall, [&] { return stopping_; });
                continue;
            }
        }
        wake_.wait_for(lock, kStepWait, [&] { return stopping_; });
    }
}

} // namespace kdr740::device
