// One open FTDI chip: control requests through libftdi, data through libusb bulk
// transfers on the same device handle (libusb allows those from several threads;
// libftdi's context does not, so its calls are serialised).
#pragma once

#include "../Backend.h"
#include "BulkInBuffer.h"
#include "BulkReader.h"
#include "BulkWriter.h"

#include <atomic>
#include <memory>
#include <mutex>

struct ftdi_context;
struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

namespace kdr740::device::usb {

class UsbDevice final : public Device {
public:
    // Opens the chip and starts receiving; null with `status` (and `why`, when it can be
    // told) set when that fails, including when the chip's serial is not `expectedSerial`.
    static std::unique_ptr<UsbDevice> open(std::shared_ptr<libusb_context> context,
                                           libusb_device *device, const std::string &expectedSerial,
                                           std::size_t queueBytes, FT_STATUS &status,
                                           OpenFailure &why);
    ~UsbDevice() override;

    FT_STATUS setBitMode(std::uint8_t mask, std::uint8_t mode) override;
    FT_STATUS setLatencyTimer(std::uint8_t milliseconds) override;
    FT_STATUS setUsbParameters(std::uint32_t inSize, std::uint32_t outSize) override;
    FT_STATUS setFlowControl(std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) override;
    FT_STATUS purge(std::uint32_t mask) override;
    FT_STATUS getStatus(std::uint32_t &rxBytes, std::uint32_t &txBytes,
                        std::uint32_t &eventStatus) override;
    FT_STATUS read(std::uint8_t *buffer, std::uint32_t count, std::uint32_t &got) override;
    using Device::write;
    FT_STATUS write(const std::uint8_t *buffer, std::uint32_t count, std::uint32_t &written,
                    const std::atomic<bool> *stop) override;
    FT_STATUS close() override;
    FT_STATUS readEeprom(EepromContents &out) override;
    FT_STATUS writeEeprom(const std::vector<std::uint8_t> &image, std::string &warning) override;
    FT_STATUS probeEepromPart(std::size_t &bytes) override;

private:
    UsbDevice(std::shared_ptr<libusb_context> context, ftdi_context *ftdi, std::size_t queueBytes);
    // Runs a libftdi call under the lock; FT_OK when it returned 0 (the chip accepted it).
    template <typename Call> FT_STATUS control(Call call);

    std::shared_ptr<libusb_context> context_; // outlives the handle inside ftdi_
    ftdi_context *ftdi_;
    std::mutex ftdiMutex_;
    BulkInBuffer received_;
    std::unique_ptr<BulkReader> reader_;
    std::unique_ptr<BulkWriter> writer_;
    libusb_device_handle *handle_ = nullptr; // owned by ftdi_
    std::atomic<bool> closed_ = false;
    bool writerIdle_ = true; // false when a request never came back from a cancel
};

} // namespace kdr740::device::usb
