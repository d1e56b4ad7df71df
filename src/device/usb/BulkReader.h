// Keeps bulk IN requests in flight on a chip's data endpoint from a thread of its own and
// moves what arrives, status bytes stripped, into a BulkInBuffer. A request never asks for
// more than the buffer has room for, so nothing is ever dropped.
#pragma once

#include "BulkInBuffer.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct libusb_context;
struct libusb_device_handle;
struct libusb_transfer;

namespace kdr740::device::usb {

class BulkReader {
public:
    static constexpr std::size_t kMaxRequestBytes = 64 * 1024;
    static constexpr std::size_t kDefaultRequestBytes = 16 * 1024;

    BulkReader(libusb_context *context, libusb_device_handle *handle, std::uint8_t endpoint,
               std::size_t packetSize, BulkInBuffer &received);
    ~BulkReader();
    BulkReader(const BulkReader &) = delete;
    BulkReader &operator=(const BulkReader &) = delete;

    bool start();
    // Bytes each request asks for at most; rounded down to whole packets.
    void setRequestSize(std::size_t bytes);
    // Calls the requests in flight back and waits until they are; what they carry is
    // discarded. No new request goes out until resume().
    bool pause(std::chrono::milliseconds maxWait);
    void resume();
    // Ends the thread once every request is back. False when some never came back: the
    // reader must then be leaked rather than destroyed, as libusb still points at it.
    bool stop();

private:
    struct Request {
        BulkReader *owner = nullptr;
        libusb_transfer *transfer = nullptr;
        std::vector<std::uint8_t> buffer;
        std::size_t reserved = 0;
        bool inFlight = false;
        bool cancelled = false;
    };

    static void onTransferDone(libusb_transfer *transfer);
    void finish(Request &request);
    bool submitLocked(Request &request);
    void submitIdleLocked();
    void cancelInFlightLocked();
    std::size_t requestBytesLocked() const;
    void run();

    libusb_context *context_;
    libusb_device_handle *handle_;
    std::uint8_t endpoint_;
    std::size_t packetSize_;
    BulkInBuffer &received_;

    std::mutex mutex_; // callbacks run on whichever thread handles libusb events
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Request>> requests_;
    std::size_t requestSize_ = kDefaultRequestBytes;
    int inFlight_ = 0;
    bool paused_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kdr740::device::usb
