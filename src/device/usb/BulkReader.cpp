/*
 * Cycles a fixed set of libusb transfers between the chip and the receive buffer. The thread in
 * run() submits idle requests and handles libusb events; a completed transfer arrives in finish(),
 * which strips the status bytes, commits the rest and submits the same request again. When the
 * buffer has no room, a request stays idle until run() finds some. Request state and the pause and
 * stop flags are guarded by mutex_, which run() must release while it handles events, since the
 * callback locks it.
 */
#include "BulkReader.h"

#include "ModemStatus.h"

#include <libusb.h>

#include <algorithm>

namespace kdr740::device::usb {

namespace {
constexpr std::size_t kRequestCount = 4;
// The longest one wait in run() lasts before the flags are looked at again.
constexpr auto kEventSlice = std::chrono::milliseconds(50);
constexpr auto kStopLimit = std::chrono::seconds(2);
} // namespace

// The packet size is raised to at least one byte more than the status bytes, so it can never be a
// zero divisor.
BulkReader::BulkReader(libusb_context *context, libusb_device_handle *handle, std::uint8_t endpoint,
                       std::size_t packetSize, BulkInBuffer &received)
    : context_(context), handle_(handle), endpoint_(endpoint),
      packetSize_(std::max<std::size_t>(packetSize, kModemStatusBytes + 1)), received_(received) {}

BulkReader::~BulkReader() {
    // Joins the thread first, as it works on the requests freed below.
    stop();
    for (auto &request : requests_)
        if (!request->inFlight)
            libusb_free_transfer(request->transfer);
}

bool BulkReader::start() {
    for (std::size_t i = 0; i < kRequestCount; ++i) {
        auto request = std::make_unique<Request>();
        request->owner = this;
        request->transfer = libusb_alloc_transfer(0);
        // Requests made so far stay in the list, and the destructor frees them.
        if (!request->transfer)
            return false;
        // Sized once for the largest request, so setRequestSize() never has to move memory that
        // libusb is filling.
        request->buffer.resize(kMaxRequestBytes);
        requests_.push_back(std::move(request));
    }
    thread_ = std::thread(&BulkReader::run, this);
    return true;
}

void BulkReader::setRequestSize(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    requestSize_ = bytes;
}

std::size_t BulkReader::requestBytesLocked() const {
    std::size_t bytes = std::min(requestSize_, kMaxRequestBytes);
    // With 512-byte packets, 1000 becomes 512, and 100 is raised to one whole packet, also 512.
    return std::max(bytes / packetSize_, std::size_t{1}) * packetSize_;
}

bool BulkReader::pause(std::chrono::milliseconds maxWait) {
    std::unique_lock lock(mutex_);
    // Set before the cancelling, so that finish() discards what comes back and submits nothing. On
    // a timeout the result is false and the reader stays paused.
    paused_ = true;
    cancelInFlightLocked();
    return changed_.wait_for(lock, maxWait, [&] { return inFlight_ == 0; });
}

void BulkReader::resume() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    changed_.notify_all();
}

bool BulkReader::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The thread may be sleeping on either object, so both are woken. The lock is released by now
    // because run() needs it to finish before the join can return.
    changed_.notify_all();
    received_.wake();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    return inFlight_ == 0;
}

void BulkReader::cancelInFlightLocked() {
    for (auto &request : requests_) {
        if (request->inFlight && !request->cancelled) {
            // run() comes through here on every turn while stopping; the flag keeps it from
            // cancelling a transfer twice. Cancelling only asks: the request counts as in flight
            // until its callback has run.
            request->cancelled = true;
            libusb_cancel_transfer(request->transfer);
        }
    }
}

bool BulkReader::submitLocked(Request &request) {
    // Near the bound, a shorter request still fills the buffer to the brim.
    std::size_t bytes = received_.reserve(requestBytesLocked(), packetSize_);
    if (bytes == 0)
        return false;
    // The final 0 means no timeout, so a request stays out until it completes, fails or is
    // cancelled.
    libusb_fill_bulk_transfer(request.transfer, handle_, endpoint_, request.buffer.data(),
                              static_cast<int>(bytes), &BulkReader::onTransferDone, &request, 0);
    if (libusb_submit_transfer(request.transfer) != LIBUSB_SUCCESS) {
        received_.release(bytes);
        received_.markFailed();
        return false;
    }
    // mutex_ has been held since before the submit, so a callback on another thread cannot run
    // finish() before these fields are set.
    request.reserved = bytes;
    request.inFlight = true;
    request.cancelled = false;
    ++inFlight_;
    return true;
}

void BulkReader::submitIdleLocked() {
    for (auto &request : requests_) {
        if (request->inFlight)
            continue;
        // The requests all ask for the same size, so when one finds no room the rest need not try.
        if (!submitLocked(*request))
            return;
    }
}

void BulkReader::onTransferDone(libusb_transfer *transfer) {
    auto *request = static_cast<Request *>(transfer->user_data);
    request->owner->finish(*request);
}

void BulkReader::finish(Request &request) {
    std::lock_guard lock(mutex_);
    request.inFlight = false;
    --inFlight_;
    std::size_t reserved = request.reserved;
    request.reserved = 0;
    // Lets pause() return once the last request is back.
    if (inFlight_ == 0)
        changed_.notify_all();
    if (stopping_)
        return; // the buffer may be on its way out; nothing more goes into it

    libusb_transfer *transfer = request.transfer;
    // Even a failed request may carry data the chip sent before it went away.
    if (paused_) {
        // The claim must go back even though the data is dropped, or that room would be lost to
        // the ring for good.
        received_.release(reserved);
    } else {
        // Stripping happens in place and needs the packet size because each packet carries its own
        // status bytes. Fewer bytes are kept than were claimed, and commit() frees the difference.
        std::size_t kept = stripModemStatus(
            request.buffer.data(), static_cast<std::size_t>(transfer->actual_length), packetSize_);
        received_.commit(request.buffer.data(), kept, reserved);
    }
    // Cancelled is no failure here: pause() cancels requests on a working chip.
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED &&
        transfer->status != LIBUSB_TRANSFER_CANCELLED)
        received_.markFailed(); // unplugged, or the chip stopped answering properly
    // Submitting from the callback keeps the chip supplied without waiting for run() to come
    // round.
    if (transfer->status == LIBUSB_TRANSFER_COMPLETED && !paused_ && !received_.failed())
        submitLocked(request);
}

void BulkReader::run() {
    std::unique_lock lock(mutex_);
    std::chrono::steady_clock::time_point stopDeadline{};
    while (true) {
        if (stopping_) {
            // A zero time point means that no deadline is set yet, so the limit counts from the
            // first turn that sees stopping_.
            if (stopDeadline == std::chrono::steady_clock::time_point{})
                stopDeadline = std::chrono::steady_clock::now() + kStopLimit;
            cancelInFlightLocked();
            // Leaving with requests still out is what makes stop() return false.
            if (inFlight_ == 0 || std::chrono::steady_clock::now() > stopDeadline)
                break;
        } else if (!paused_ && !received_.failed()) {
            submitIdleLocked();
        }

        if (inFlight_ > 0) {
            // finish() runs inside the event call and locks mutex_; keeping it locked here would
            // deadlock.
            lock.unlock();
            // The slice is given in microseconds, 50000 for 50 ms, and must stay below one second
            // to fit this field.
            timeval slice{0, std::chrono::microseconds(kEventSlice).count()};
            libusb_handle_events_timeout_completed(context_, &slice, nullptr);
            lock.lock();
        } else if (paused_ || received_.failed()) {
            // With nothing in flight there are no events to handle; resume() or stop() ends this
            // wait early.
            changed_.wait_for(lock, kEventSlice);
        } else {
            // Full: wait for the application to read.
            lock.unlock();
            // One free packet is enough to go on, as submitLocked() accepts a shorter claim.
            received_.waitForRoom(packetSize_, kEventSlice);
            lock.lock();
        }
    }
}

} // namespace kdr740::device::usb
