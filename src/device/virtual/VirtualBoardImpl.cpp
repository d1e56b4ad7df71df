/*
 * Plays a USB board in memory: each successful open makes a session, and the device handed to the
 * host works on that session and its board. Written bytes pass the take limit, the faults and the
 * checker, then go to a socket peer, back into the receive queue as an echo, or nowhere. Reads and
 * status come from the receive queue, whose closed state also tells a device that it has been
 * closed. The board's mutex_ guards the session pointer, the logs and the EEPROM, while a mutex in
 * each session guards the write path; nothing here holds both at once.
 */
#include "VirtualBoardImpl.h"

#include "../EepromImage.h"
#include "../OpenCancel.h"
#include "Printable.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace kdr740::device {

namespace {

constexpr std::size_t kReceiveBound = 4 * 1024 * 1024;
// How often a write held by the board looks whether its writer wants to stop.
constexpr std::chrono::milliseconds kStopLook{20};

// An empty result stands for a part that cannot be read, and the EEPROM calls below test for just
// that. The size is 128 bytes for a 128 part and a full read for any other value, 0 included.
std::vector<std::uint8_t> initialEeprom(const VirtualBoardConfig &config) {
    if (config.eeprom == EepromKind::None)
        return {};
    const std::size_t bytes = config.eepromPart == 128 ? 128 : eepromImage::kReadBytes;
    if (config.eeprom == EepromKind::Blank)
        return std::vector<std::uint8_t>(bytes, 0xff);
    eepromImage::ImageSettings wanted;
    wanted.size = bytes;
    wanted.chip = config.chip;
    wanted.channelA = config.eeprom == EepromKind::Uart ? ChannelType::Uart : ChannelType::Fifo245;
    wanted.product = config.description;
    wanted.serial = config.serial;
    std::vector<std::uint8_t> image = eepromImage::build(wanted);
    if (config.eeprom == EepromKind::UnknownType) {
        image[0] = 0x03; // neither UART, 245 FIFO, opto nor CPU FIFO
        // The checksum is made good again after the type byte changed, so that the type is the
        // only thing wrong with this image.
        eepromImage::storeChecksum(image, bytes);
    }
    if (config.eeprom == EepromKind::BadChecksum)
        image[bytes - 1] ^= 0x5a;
    return image;
}

// The checker must get its start, its data and its queries on one clock. The steady clock does not
// jump when the system time is set.
check::LinkChecker::Time steadyTime() {
    return std::chrono::duration_cast<check::LinkChecker::Time>(
        std::chrono::steady_clock::now().time_since_epoch());
}

template <typename... Args> std::string format(const char *pattern, Args... args) {
    // Longer text would be cut at 63 characters. The longest call logged here, FT_SetUSBParameters
    // with two ten-digit numbers, takes 42.
    char text[64];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

class VirtualDevice : public Device {
public:
    // The device keeps its own session, not just the board: after a close and a new open, the old
    // device still sees its own closed queue and cannot touch the new session.
    VirtualDevice(std::shared_ptr<VirtualBoardImpl> board,
                  std::shared_ptr<VirtualBoardImpl::Session> session)
        : board_(std::move(board)), session_(std::move(session)) {}

    FT_STATUS setBitMode(std::uint8_t mask, std::uint8_t mode) override {
        return control("FT_SetBitMode", format("FT_SetBitMode(0x%02x,0x%02x)", mask, mode));
    }

    FT_STATUS setLatencyTimer(std::uint8_t milliseconds) override {
        return control("FT_SetLatencyTimer", format("FT_SetLatencyTimer(%u)", milliseconds));
    }

    FT_STATUS setUsbParameters(std::uint32_t inSize, std::uint32_t outSize) override {
        return control("FT_SetUSBParameters",
                       format("FT_SetUSBParameters(%" PRIu32 ",%" PRIu32 ")", inSize, outSize));
    }

    FT_STATUS setFlowControl(std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) override {
        return control("FT_SetFlowControl",
                       format("FT_SetFlowControl(0x%04x,0x%02x,0x%02x)", flow, xon, xoff));
    }

    FT_STATUS purge(std::uint32_t mask) override {
        // The queue is emptied only when the call succeeded and the mask has the receive bit. A
        // pattern board's purge goes through its stream, which shares the queue.
        const FT_STATUS status = control("FT_Purge", format("FT_Purge(%" PRIu32 ")", mask));
        if (status == FT_OK && (mask & FT_PURGE_RX)) {
            if (session_->stream)
                session_->stream->purge();
            else
                session_->received->clear();
        }
        return status;
    }

    FT_STATUS getStatus(std::uint32_t &rxBytes, std::uint32_t &txBytes,
                        std::uint32_t &eventStatus) override {
        // Counted before anything can throw or fail, so statusPolls() includes the polls that went
        // wrong.
        board_->countStatusPoll();
        board_->throwIfAsked();
        if (board_->fails("FT_GetStatus"))
            return FT_IO_ERROR;
        std::size_t queued = 0;
        if (!session_->received->waitForData(kStatusWait, queued))
            return linkFailure();
        // A queue too long for 32 bits reports the largest value instead of wrapping to a small
        // one.
        rxBytes = static_cast<std::uint32_t>(std::min<std::size_t>(queued, UINT32_MAX));
        txBytes = 0;
        eventStatus = 0;
        return FT_OK;
    }

    FT_STATUS read(std::uint8_t *buffer, std::uint32_t count, std::uint32_t &got) override {
        board_->throwIfAsked();
        if (board_->fails("FT_Read"))
            return FT_IO_ERROR;
        std::size_t taken = 0;
        // On failure `got` keeps what the caller had in it.
        if (!session_->received->take(buffer, count, taken))
            return linkFailure();
        got = static_cast<std::uint32_t>(taken);
        return FT_OK;
    }

    using Device::write;
    FT_STATUS write(const std::uint8_t *buffer, std::uint32_t count, std::uint32_t &written,
                    const std::atomic<bool> *stop) override {
        // Set before the first return, so a write that fails early reports 0. Later failures still
        // report the bytes that went out before them.
        written = 0;
        board_->record(format("FT_Write(%" PRIu32 ")", count));
        if (board_->fails("FT_Write"))
            return FT_IO_ERROR;
        if (session_->received->state() != LinkInbox::State::Up)
            return linkFailure();
        const VirtualBoardConfig &config = board_->config();
        VirtualBoardImpl::Inbound &inbound = *session_->inbound;
        std::size_t taking = count;
        if (config.take) {
            std::lock_guard lock(inbound.mutex);
            // The inner min keeps the unsigned subtraction from going below zero. With a limit of
            // 10 and 8 taken, a write of 5 gets min(5, 10 - 8) = 2; taken becomes 10 and the next
            // write gets 0. The count belongs to the session, so a new open starts again from 0.
            taking = static_cast<std::size_t>(std::min<std::uint64_t>(
                count, *config.take - std::min(inbound.taken, *config.take)));
            inbound.taken += taking;
        }
        // Only a loopback board with neither a pattern to send nor an expected pattern to check
        // sends data back.
        const bool echoes = !session_->link && !session_->stream && !config.expect;
        // An echo the host does not read holds the board, as the chip's buffers would.
        if (echoes && taking > 0 &&
            !waitUnlessStopped(config.stallLimit, stop, [&](std::chrono::milliseconds slice) {
                return session_->received->waitForRoom(slice);
            }))
            return stopped(stop) ? FT_OK : linkFailure();
        std::size_t sent = taking;
        bool ok = pass(buffer, taking, echoes, stop, sent);
        // The log gets the host's bytes as they were before any faults, and only those counted as
        // sent.
        board_->recordWritten(buffer, sent);
        written = static_cast<std::uint32_t>(sent);
        // Reached when the take limit cut the write or when a stop cut the socket send short. With
        // a limit of 2, a write of 5 and no stop flag, the call waits out the stall limit, unless
        // the link ends sooner, and fails with written at 2. If the writer asked to stop, it
        // returns success with the partial count.
        if (ok && sent < count) {
            // A board that stopped taking data: the write waits, then fails as the chip's does.
            waitUnlessStopped(config.stallLimit, stop, [&](std::chrono::milliseconds slice) {
                return !session_->received->waitWhileUp(slice);
            });
            ok = stopped(stop);
        }
        return ok ? FT_OK : linkFailure();
    }

    FT_STATUS readEeprom(EepromContents &out) override {
        // Only a closed session refuses. After a mere hang-up by the emulator the EEPROM can still
        // be reached, as it is the board's and not the link's.
        if (session_->received->state() == LinkInbox::State::Closed)
            return FT_DEVICE_NOT_OPENED;
        return board_->readEeprom(out);
    }

    FT_STATUS writeEeprom(const std::vector<std::uint8_t> &image, std::string &) override {
        if (session_->received->state() == LinkInbox::State::Closed)
            return FT_DEVICE_NOT_OPENED;
        return board_->writeEeprom(image);
    }

    FT_STATUS probeEepromPart(std::size_t &bytes) override {
        if (session_->received->state() == LinkInbox::State::Closed)
            return FT_DEVICE_NOT_OPENED;
        return board_->probeEepromPart(bytes);
    }

    FT_STATUS close() override {
        if (session_->received->state() == LinkInbox::State::Closed)
            return FT_DEVICE_NOT_OPENED;
        board_->record("FT_Close");
        // The session ends even when FT_Close is set to fail, so the board can be opened again. A
        // second close finds the queue closed and returns FT_DEVICE_NOT_OPENED.
        board_->endSession(session_);
        return board_->fails("FT_Close") ? FT_IO_ERROR : FT_OK;
    }

private:
    // Configuration calls change nothing on the board; they are logged and answered. A call set to
    // fail is logged too, but one on a closed device is not.
    FT_STATUS control(const char *function, std::string call) {
        if (session_->received->state() == LinkInbox::State::Closed)
            return FT_DEVICE_NOT_OPENED;
        board_->record(std::move(call));
        return board_->fails(function) ? FT_IO_ERROR : FT_OK;
    }

    // Tells the two ends apart: closed from the host's side means the device is no longer open,
    // anything else is an I/O error.
    FT_STATUS linkFailure() const {
        return session_->received->state() == LinkInbox::State::Closed ? FT_DEVICE_NOT_OPENED
                                                                       : FT_IO_ERROR;
    }

    static bool stopped(const std::atomic<bool> *stop) { return stop && stop->load(); }

    // Waits as `wait` does (true: done waiting) for at most `limit`, in short slices so that
    // a writer asking to stop is let go at once. A writer that can stop sets its own bound.
    // False when the wait was not done.
    template <typename Wait>
    static bool waitUnlessStopped(std::chrono::milliseconds limit, const std::atomic<bool> *stop,
                                  Wait wait) {
        if (stop)
            limit = std::chrono::hours(24 * 365);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            // Rounded up, so a remainder below a millisecond still gives a wait of 1 ms and not an
            // empty one. A limit of 50 ms is waited in slices of about 20, 20 and 10.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Waits before looking at the flag or the time, so a condition that already holds
            // succeeds even with a limit of 0 or a stop already asked for.
            if (wait(std::clamp(left, std::chrono::milliseconds(0), kStopLook)))
                return true;
            if (stopped(stop) || left <= kStopLook)
                return false;
        }
    }

    // Takes `count` written bytes through the board: faults on the way in, its check, then a
    // socket peer, or the echo with its faults on the way out. `sent` gets how many went.
    bool pass(const std::uint8_t *bytes, std::size_t count, bool echoes,
              const std::atomic<bool> *stop, std::size_t &sent) {
        VirtualBoardImpl::Inbound &inbound = *session_->inbound;
        // Held to the end, the socket send included: writes from two threads go through one after
        // the other, and the faults, the checker and the two scratch buffers are shared by them.
        std::lock_guard lock(inbound.mutex);
        const std::uint8_t *data = bytes;
        std::size_t size = count;
        if (inbound.in) {
            inbound.faulted.clear();
            inbound.in->apply(bytes, count, inbound.faulted);
            // From here data points into the scratch buffer and size may differ from count; both
            // hold until the next write clears it.
            data = inbound.faulted.data();
            size = inbound.faulted.size();
        }
        // The checker sees the bytes after the inbound faults, so its figures show the damage.
        if (inbound.checker)
            inbound.checker->feed(data, size, steadyTime());
        if (session_->link) {
            std::size_t through = size;
            const bool ok = session_->link->send(data, size, stop, through);
            // Without inbound faults, bytes sent match the host's bytes one to one, so a partial
            // count is exact. With faults they do not, and the write counts as all or nothing: if
            // 60 of 100 bytes go before a failure, sent is 60 in the first case and 0 in the
            // second.
            sent = data == bytes ? through : (ok ? count : 0);
            return ok;
        }
        if (echoes) {
            if (inbound.out) {
                inbound.echoed.clear();
                inbound.out->apply(data, size, inbound.echoed);
                data = inbound.echoed.data();
                size = inbound.echoed.size();
            }
            session_->received->push(data, size);
        }
        // The host is told that all its bytes went, even if faults changed how many came through.
        sent = count;
        return true;
    }

    const std::shared_ptr<VirtualBoardImpl> board_;
    const std::shared_ptr<VirtualBoardImpl::Session> session_;
};

} // namespace

// Built anew for each open, so faults, checker and take count start fresh. A part that is not
// configured stays empty, and pass() skips its step.
VirtualBoardImpl::Inbound::Inbound(const VirtualBoardConfig &config) {
    if (config.faultsIn.any())
        in.emplace(config.faultsIn);
    if (config.faultsOut.any())
        out.emplace(config.faultsOut);
    if (config.expect)
        checker.emplace(*config.expect, steadyTime());
}

VirtualBoardImpl::VirtualBoardImpl(VirtualBoardConfig config)
    : config_(std::move(config)), failing_(config_.failing), eeprom_(initialEeprom(config_)),
      driverBound_(!config_.kernelDriver.empty()) {
    // A bad address does not stop the board from being made. The reason is kept, info() shows it
    // and open() refuses with it.
    peerValid_ = parsePeerAddress(config_.peer, peer_, peerError_);
}

void VirtualBoardImpl::setFailing(const std::string &function, bool fail) {
    std::lock_guard lock(mutex_);
    if (fail)
        failing_.insert(function);
    else
        failing_.erase(function);
}

// Bytes sent while the board is closed are kept and delivered by the next successful open. The
// lock keeps an open or close from slipping in between the test and the push.
void VirtualBoardImpl::send(const std::vector<std::uint8_t> &bytes) {
    std::lock_guard lock(mutex_);
    if (session_)
        session_->received->push(bytes.data(), bytes.size());
    else
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> VirtualBoardImpl::takeWritten() {
    std::lock_guard lock(mutex_);
    return std::exchange(written_, {});
}

check::Figures VirtualBoardImpl::receivedFigures() const {
    std::shared_ptr<Inbound> inbound;
    {
        // Only the pointer is fetched under mutex_. A write can hold the inbound mutex for as long
        // as a socket send lasts, and waiting for it with mutex_ held would block the whole board.
        // The figures stay readable after a close, as lastInbound_ outlives the session.
        std::lock_guard lock(mutex_);
        inbound = lastInbound_;
    }
    if (!inbound)
        return {};
    std::lock_guard lock(inbound->mutex);
    return inbound->checker ? inbound->checker->figures(steadyTime()) : check::Figures{};
}

std::vector<std::string> VirtualBoardImpl::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void VirtualBoardImpl::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void VirtualBoardImpl::setThrowing(bool on) {
    std::lock_guard lock(mutex_);
    throwing_ = on;
}

void VirtualBoardImpl::throwIfAsked() const {
    std::lock_guard lock(mutex_);
    if (throwing_)
        throw std::runtime_error("virtual board " + config_.serial + " was told to throw");
}

void VirtualBoardImpl::hangUp() {
    std::lock_guard lock(mutex_);
    if (!session_)
        return;
    if (session_->link)
        session_->link->hangUp(); // the reader hands on what is buffered, then the end
    else
        session_->received->hangUp();
}

bool VirtualBoardImpl::isOpen() const {
    std::lock_guard lock(mutex_);
    return session_ != nullptr;
}

std::size_t VirtualBoardImpl::queued() const {
    std::lock_guard lock(mutex_);
    return session_ ? session_->received->size() : pending_.size();
}

DeviceInfo VirtualBoardImpl::info() const {
    DeviceInfo info;
    info.serial = config_.hasSerial ? config_.serial : std::string();
    info.description = config_.description;
    info.id = config_.id;
    info.key = config_.serial;
    info.location = config_.location;
    info.speed = config_.speed;
    info.permitted = config_.denied != OpenFailure::NoPermission;
    std::lock_guard lock(mutex_);
    if (driverBound_)
        info.kernelDriver = config_.kernelDriver;
    // Several reasons can apply at once, and the first in this order is the one shown.
    if (config_.denied == OpenFailure::NoPermission)
        info.unavailable = "no permission to open it (see the udev rules)";
    else if (config_.denied == OpenFailure::Busy)
        info.unavailable = "another program has it open";
    else if (failing_.count("FT_OpenEx"))
        info.unavailable = "it is set to fail FT_OpenEx";
    else if (session_)
        info.unavailable = "it is open";
    else if (!peerValid_)
        info.unavailable = peerError_;
    return info;
}

bool VirtualBoardImpl::fails(const std::string &function) const {
    std::lock_guard lock(mutex_);
    return failing_.count(function) != 0;
}

std::unique_ptr<Device> VirtualBoardImpl::open(FT_STATUS &status, OpenFailure &why) {
    // Held through the connect as well, so two opens cannot both get a session; other calls that
    // need this mutex wait that long.
    std::lock_guard lock(mutex_);
    if (config_.record)
        calls_.push_back("FT_OpenEx");
    // Every early return below reports this status. `why` is set only for a denied or an already
    // open board and otherwise stays as the caller left it.
    status = FT_DEVICE_NOT_OPENED;
    if (config_.denied != OpenFailure::Unknown) {
        why = config_.denied;
        return nullptr;
    }
    if (session_)
        why = OpenFailure::Busy;
    if (failing_.count("FT_OpenEx") || session_)
        return nullptr;
    if (!peerValid_) {
        reportOpenFailure(peerError_);
        return nullptr;
    }
    auto session = std::make_shared<Session>();
    session->received = std::make_shared<LinkInbox>(kReceiveBound);
    session->inbound = std::make_shared<Inbound>(config_);
    // Set before the connect, so a connect that fails has already replaced the figures of the open
    // before it.
    lastInbound_ = session->inbound;
    if (peer_.kind != PeerAddress::Kind::Loopback) {
        std::string error;
        session->link = PeerLink::connect(peer_, session->received, config_.stallLimit,
                                          OpenCancel::descriptor(), error);
        if (!session->link) {
            reportOpenFailure(config_.peer + ": " + error);
            return nullptr;
        }
    }
    // Done only after the connect, so a failed one leaves the pending bytes for the next try, and
    // before the stream is made, so they come ahead of its pattern.
    session->received->push(pending_.data(), pending_.size());
    pending_.clear();
    if (config_.stream)
        session->stream = std::make_shared<PatternStream>(*config_.stream, session->received);
    session_ = session;
    driverBound_ = false; // the open detaches it, as libftdi does
    status = FT_OK;
    // shared_from_this() needs the board to be owned by a shared_ptr, as the registry's boards
    // are. The device then keeps it alive after its removal from the list.
    return std::make_unique<VirtualDevice>(shared_from_this(), std::move(session));
}

void VirtualBoardImpl::reportOpenFailure(const std::string &why) const {
    std::cerr << printable("virtual board " + config_.serial + ": " + why) << '\n';
}

void VirtualBoardImpl::record(std::string call) {
    if (!config_.record)
        return;
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

void VirtualBoardImpl::recordWritten(const std::uint8_t *bytes, std::size_t count) {
    if (!config_.record)
        return;
    std::lock_guard lock(mutex_);
    written_.insert(written_.end(), bytes, bytes + count);
}

FT_STATUS VirtualBoardImpl::readEeprom(EepromContents &out) const {
    std::lock_guard lock(mutex_);
    if (eeprom_.empty())
        return FT_IO_ERROR;
    // A part smaller than a full read repeats: 128 bytes are appended once more to make 256. The
    // copy is taken from eeprom_, since a vector must not insert a range of itself.
    std::vector<std::uint8_t> image = eeprom_;
    while (image.size() < eepromImage::kReadBytes)
        image.insert(image.end(), eeprom_.begin(), eeprom_.end());
    out = eepromImage::decode(config_.chip, image);
    return FT_OK;
}

FT_STATUS VirtualBoardImpl::writeEeprom(const std::vector<std::uint8_t> &image) {
    std::lock_guard lock(mutex_);
    if (eeprom_.empty() || config_.eepromPart == 0)
        return FT_IO_ERROR;
    // Addresses past a small part's end wrap to its start, as on the chip.
    for (std::size_t i = 0; i < image.size(); ++i)
        eeprom_[i % eeprom_.size()] = image[i];
    return FT_OK;
}

// The size can be learned from a blank part only; one with contents gives FT_INVALID_PARAMETER,
// and `bytes` is then 0.
FT_STATUS VirtualBoardImpl::probeEepromPart(std::size_t &bytes) const {
    std::lock_guard lock(mutex_);
    bytes = 0;
    if (eeprom_.empty())
        return FT_IO_ERROR;
    if (!eepromImage::isBlank(eeprom_))
        return FT_INVALID_PARAMETER;
    bytes = config_.eepromPart;
    return FT_OK;
}

void VirtualBoardImpl::endSession(const std::shared_ptr<Session> &session) {
    // The link and stream are stopped without mutex_, so the board's other calls are not held up
    // by it. Until the pointer is cleared at the end, the board counts as open and a new open gets
    // Busy.
    if (session->link)
        session->link->stop();
    session->received->close(); // first: it releases a stream waiting for room
    if (session->stream)
        session->stream->stop();
    std::lock_guard lock(mutex_);
    // Two closes can race: the slower one may arrive after a new open and must not clear that
    // open's session.
    if (session_ == session)
        session_.reset();
}

} // namespace kdr740::device
