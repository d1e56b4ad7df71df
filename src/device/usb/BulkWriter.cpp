#include "BulkWriter.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace kdr740::device::usb {

namespace {
// How often a write looks at its deadline and its caller's stop while requests are out.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);
constexpr auto kDrainLimit = std::chrono::seconds(2);
} // namespace

BulkWriter::BulkWriter(libusb_context *context, libusb_device_handle *handle, std::uint8_t endpoint)
    : context_(context), handle_(handle), endpoint_(endpoint) {}

BulkWriter::~BulkWriter() {
    for (auto &request : requests_)
        if (!request->inFlight)
            libusb_free_transfer(request->transfer);
}

bool BulkWriter::start() {
    for (std::size_t i = 0; i < kRequests; ++i) {
        auto request = std::make_unique<Request>();
        request->owner = this;
        request->transfer = libusb_alloc_transfer(0);
        if (!request->transfer)
            return false;
        request->buffer.resize(kRequestBytes);
        requests_.push_back(std::move(request));
    }
    return true;
}

void BulkWriter::onTransferDone(libusb_transfer *transfer) {
    auto *request = static_cast<Request *>(transfer->user_data);
    BulkWriter &owner = *request->owner;
    std::lock_guard lock(owner.mutex_);
    request->inFlight = false;
    --owner.inFlight_;
    owner.completed_ = 1;
}

void BulkWriter::cancelInFlightLocked() {
    for (auto &request : requests_) {
        if (request->inFlight && !request->cancelled) {
            request->cancelled = true;
            libusb_cancel_transfer(request->transfer);
        }
    }
}

void BulkWriter::waitForEvents(std::chrono::milliseconds slice) {
    timeval wait{0, static_cast<long>(std::chrono::microseconds(slice).count())};
    // Returns early once a callback set completed_, whichever thread ran it.
    libusb_handle_events_timeout_completed(context_, &wait, &completed_);
}

bool BulkWriter::drain() {
    const auto limit = std::chrono::steady_clock::now() + kDrainLimit;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            cancelInFlightLocked();
            if (inFlight_ == 0)
                return true;
            completed_ = 0;
        }
        if (std::chrono::steady_clock::now() > limit)
            return false;
        waitForEvents(kWaitSlice);
    }
}

BulkWriter::Outcome BulkWriter::write(const std::uint8_t *bytes, std::size_t count,
                                      std::chrono::steady_clock::time_point deadline,
                                      const std::atomic<bool> *stop, std::size_t &written) {
    std::lock_guard writing(writeMutex_);
    written = 0;
    std::deque<Request *> order; // in the order they were sent, which is how they complete
    std::size_t queued = 0;      // bytes handed to requests so far
    bool broken = false;         // a request came back short: count nothing after it
    bool refused = false;        // libusb took no more requests; those out before still count
    Outcome outcome = Outcome::Done;

    // Takes the requests back that came back in order; false once one fell short.
    auto harvestLocked = [&] {
        while (!order.empty() && !order.front()->inFlight) {
            const Request &done = *order.front();
            order.pop_front();
            if (broken)
                continue;
            const auto actual = std::min<std::size_t>(
                static_cast<std::size_t>(std::max(done.transfer->actual_length, 0)), done.length);
            written += actual;
            const int status = done.transfer->status;
            if (status == LIBUSB_TRANSFER_COMPLETED && actual == done.length)
                continue;
            broken = true;
            if (status == LIBUSB_TRANSFER_NO_DEVICE || status == LIBUSB_TRANSFER_ERROR)
                outcome = Outcome::Gone;
            else if (status != LIBUSB_TRANSFER_CANCELLED && status != LIBUSB_TRANSFER_COMPLETED)
                outcome = Outcome::Failed;
        }
        return !broken;
    };

    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (!harvestLocked())
                break;
            if (written == count)
                break;
            if (cancelled_ || (stop && stop->load(std::memory_order_relaxed))) {
                outcome = Outcome::Stopped;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                outcome = Outcome::TimedOut;
                break;
            }
            for (auto &request : requests_) {
                if (queued == count)
                    break;
                if (request->inFlight ||
                    std::find(order.begin(), order.end(), request.get()) != order.end())
                    continue;
                const std::size_t length = std::min(kRequestBytes, count - queued);
                std::memcpy(request->buffer.data(), bytes + queued, length);
                libusb_fill_bulk_transfer(request->transfer, handle_, endpoint_,
                                          request->buffer.data(), static_cast<int>(length),
                                          &BulkWriter::onTransferDone, request.get(), 0);
                const int rc = libusb_submit_transfer(request->transfer);
                if (rc != LIBUSB_SUCCESS) {
                    outcome = rc == LIBUSB_ERROR_NO_DEVICE || rc == LIBUSB_ERROR_IO
                                  ? Outcome::Gone
                                  : Outcome::Failed;
                    refused = true;
                    break;
                }
                request->length = length;
                request->inFlight = true;
                request->cancelled = false;
                ++inFlight_;
                order.push_back(request.get());
                queued += length;
            }
            if (refused)
                break;
            completed_ = 0;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        waitForEvents(
            std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(kWaitSlice)));
    }

    // What was cancelled may still have gone in part: take it into the count, in order.
    drain(); // one that never comes back stays in flight, and cancel() tells the owner
    std::lock_guard lock(mutex_);
    harvestLocked();
    if (written == count)
        return Outcome::Done;
    if (outcome == Outcome::Done) // came back short, or cancelled by a close
        outcome = cancelled_ ? Outcome::Stopped : Outcome::Failed;
    return outcome;
}

bool BulkWriter::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        cancelInFlightLocked();
    }
    std::lock_guard writing(writeMutex_); // the write under way has let go of its requests
    std::lock_guard lock(mutex_);
    return inFlight_ == 0;
}

} // namespace kdr740::device::usb
