// Sends a write to a chip's data endpoint as several bulk OUT requests in flight at once, so
// the bus is not left idle while the host turns from one request to the next. A write ends
// when all of it went, at its deadline, on a stop asked by its caller, or on cancel().
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct libusb_context;
struct libusb_device_handle;
struct libusb_transfer;

namespace kdr740::device::usb {

class BulkWriter {
public:
    static constexpr std::size_t kRequests = 8;
    static constexpr std::size_t kRequestBytes = 64 * 1024; // at most, each

    enum class Outcome { Done, Stopped, TimedOut, Failed, Gone };

    BulkWriter(libusb_context *context, libusb_device_handle *handle, std::uint8_t endpoint);
    ~BulkWriter();
    BulkWriter(const BulkWriter &) = delete;
    BulkWriter &operator=(const BulkWriter &) = delete;

    bool start();
    // One write at a time; `written` counts the bytes the chip took, in order.
    Outcome write(const std::uint8_t *bytes, std::size_t count,
                  std::chrono::steady_clock::time_point deadline, const std::atomic<bool> *stop,
                  std::size_t &written);
    // Ends a write under way, from any thread, and refuses any later one. False when some
    // request never came back: the writer must then be leaked, as libusb still points at it.
    bool cancel();

private:
    struct Request {
        BulkWriter *owner = nullptr;
        libusb_transfer *transfer = nullptr;
        std::vector<std::uint8_t> buffer;
        std::size_t length = 0;
        bool inFlight = false;
        bool cancelled = false;
    };

    static void onTransferDone(libusb_transfer *transfer);
    void cancelInFlightLocked();
    // Handles libusb's events for at most `slice`, or less once a request comes back.
    void waitForEvents(std::chrono::milliseconds slice);
    // Cancels what is in flight and waits (bounded) for all of it to come back.
    bool drain();

    libusb_context *context_;
    libusb_device_handle *handle_;
    std::uint8_t endpoint_;

    std::mutex writeMutex_; // one write at a time
    std::mutex mutex_;      // callbacks run on whichever thread handles libusb events
    std::vector<std::unique_ptr<Request>> requests_;
    int inFlight_ = 0;
    int completed_ = 0; // libusb's wake-up flag: set by a callback, cleared before each wait
    bool cancelled_ = false;
};

} // namespace kdr740::device::usb
