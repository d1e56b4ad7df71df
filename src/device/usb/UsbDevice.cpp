#include "UsbDevice.h"

#include "ChipQuery.h"
#include "UsbEeprom.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>

namespace kdr740::device::usb {

namespace {

constexpr std::uint32_t kPurgeTx = 2;
constexpr std::uint16_t kFlowNone = 0x0000;
constexpr std::uint16_t kFlowDtrDsr = 0x0200;
constexpr std::uint16_t kFlowXonXoff = 0x0400;
constexpr std::uint32_t kMinTransfer = 64;
constexpr std::uint32_t kMaxTransfer = 64 * 1024;

constexpr int kControlTimeoutMs = 1000;
// Data comes through our own bulk requests, not libftdi's readers; should ftdi_readstream()
// ever be used, Debian's libftdi 1.5 fails there at once with 1000 ms or more.
constexpr int kReadTimeoutMs = 999;
// A write not done by then fails, however much of it went: the caller may be the UI thread,
// and a board that takes a little now and then must not hold it for the whole buffer.
constexpr auto kWriteLimit = std::chrono::seconds(5);
constexpr auto kReadWait = std::chrono::milliseconds(1000);
constexpr auto kPurgeWait = std::chrono::milliseconds(1000);

std::string readSerial(libusb_device *device, libusb_device_handle *handle) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
        return {};
    return readString(handle, descriptor.iSerialNumber);
}

} // namespace

UsbDevice::UsbDevice(std::shared_ptr<libusb_context> context, ftdi_context *ftdi,
                     std::size_t queueBytes)
    : context_(std::move(context)), ftdi_(ftdi), received_(queueBytes) {}

std::unique_ptr<UsbDevice> UsbDevice::open(std::shared_ptr<libusb_context> context,
                                           libusb_device *device, const std::string &expectedSerial,
                                           std::size_t queueBytes, FT_STATUS &status,
                                           OpenFailure &why) {
    ftdi_context *ftdi = ftdi_new();
    if (!ftdi) {
        status = FT_OTHER_ERROR;
        return nullptr;
    }
    // Detaches ftdi_sio, claims interface A and resets the chip.
    const int openResult = ftdi_usb_open_dev(ftdi, device);
    if (openResult != 0) {
        // libftdi only says "libusb_open() failed"; libusb itself tells a missing permission.
        std::string whyNot;
        bool denied = false;
        if (libusb_device_handle *probe = openForQuery(device, whyNot, &denied))
            libusb_close(probe);
        // -5: the interface could not be claimed; -8: nor the kernel's driver detached.
        if (denied || openResult == -8)
            why = OpenFailure::NoPermission;
        else if (openResult == -5)
            why = OpenFailure::Busy;
        ftdi_free(ftdi);
        status = FT_DEVICE_NOT_OPENED;
        return nullptr;
    }
    // The socket may now hold another chip than the one listed there.
    if (!expectedSerial.empty() && readSerial(device, ftdi->usb_dev) != expectedSerial) {
        ftdi_usb_close(ftdi);
        ftdi_free(ftdi);
        status = FT_DEVICE_NOT_FOUND;
        return nullptr;
    }
    ftdi->usb_read_timeout = kReadTimeoutMs;
    ftdi->usb_write_timeout = kControlTimeoutMs;
    ftdi_read_data_set_chunksize(ftdi, BulkReader::kDefaultRequestBytes);
    ftdi_write_data_set_chunksize(ftdi, BulkReader::kDefaultRequestBytes);

    std::unique_ptr<UsbDevice> opened(new UsbDevice(std::move(context), ftdi, queueBytes));
    // libftdi names endpoints from the chip's side: in_ep takes what the host writes,
    // out_ep gives what it reads.
    opened->handle_ = ftdi->usb_dev;
    std::size_t packetSize = ftdi->max_packet_size ? ftdi->max_packet_size : 64;
    opened->reader_ = std::make_unique<BulkReader>(opened->context_.get(), ftdi->usb_dev,
                                                   static_cast<std::uint8_t>(ftdi->out_ep),
                                                   packetSize, opened->received_);
    opened->writer_ = std::make_unique<BulkWriter>(opened->context_.get(), ftdi->usb_dev,
                                                   static_cast<std::uint8_t>(ftdi->in_ep));
    if (!opened->writer_->start() || !opened->reader_->start()) {
        opened->close();
        status = FT_OTHER_ERROR;
        return nullptr;
    }
    status = FT_OK;
    return opened;
}

UsbDevice::~UsbDevice() {
    close();
    if (writer_ && !writerIdle_)
        (void)writer_.release(); // libusb still holds its requests
}

template <typename Call> FT_STATUS UsbDevice::control(Call call) {
    if (closed_)
        return FT_INVALID_HANDLE;
    std::lock_guard lock(ftdiMutex_);
    return call(ftdi_) == 0 ? FT_OK : FT_IO_ERROR;
}

FT_STATUS UsbDevice::setBitMode(std::uint8_t mask, std::uint8_t mode) {
    return control([&](ftdi_context *ftdi) { return ftdi_set_bitmode(ftdi, mask, mode); });
}

FT_STATUS UsbDevice::setLatencyTimer(std::uint8_t milliseconds) {
    if (milliseconds == 0)
        return FT_INVALID_PARAMETER;
    return control([&](ftdi_context *ftdi) { return ftdi_set_latency_timer(ftdi, milliseconds); });
}

FT_STATUS UsbDevice::setUsbParameters(std::uint32_t inSize, std::uint32_t outSize) {
    auto valid = [](std::uint32_t size) {
        return size == 0 || (size >= kMinTransfer && size <= kMaxTransfer);
    };
    if (!valid(inSize) || !valid(outSize))
        return FT_INVALID_PARAMETER;
    if (inSize != 0) {
        FT_STATUS status =
            control([&](ftdi_context *ftdi) { return ftdi_read_data_set_chunksize(ftdi, inSize); });
        if (status != FT_OK)
            return status;
        reader_->setRequestSize(inSize);
    }
    if (outSize != 0) {
        FT_STATUS status = control(
            [&](ftdi_context *ftdi) { return ftdi_write_data_set_chunksize(ftdi, outSize); });
        // Kept for libftdi only: writes go in requests of up to 64 KiB whatever this says.
        // The packets on the bus are the same; fewer, larger requests cost the host less.
        if (status != FT_OK)
            return status;
    }
    return FT_OK;
}

FT_STATUS UsbDevice::setFlowControl(std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) {
    switch (flow) {
    case kFlowNone:
        return control(
            [](ftdi_context *ftdi) { return ftdi_setflowctrl(ftdi, SIO_DISABLE_FLOW_CTRL); });
    case FT_FLOW_RTS_CTS:
        return control([](ftdi_context *ftdi) { return ftdi_setflowctrl(ftdi, SIO_RTS_CTS_HS); });
    case kFlowDtrDsr:
        return control([](ftdi_context *ftdi) { return ftdi_setflowctrl(ftdi, SIO_DTR_DSR_HS); });
    case kFlowXonXoff:
        return control(
            [&](ftdi_context *ftdi) { return ftdi_setflowctrl_xonxoff(ftdi, xon, xoff); });
    default:
        return FT_INVALID_PARAMETER;
    }
}

FT_STATUS UsbDevice::purge(std::uint32_t mask) {
    if (mask & ~(FT_PURGE_RX | kPurgeTx))
        return FT_INVALID_PARAMETER;
    if (closed_)
        return FT_INVALID_HANDLE;
    if (received_.failed()) {
        // The chip is gone, but what it left behind is still ours to discard.
        if (mask & FT_PURGE_RX)
            received_.clear();
        return FT_IO_ERROR;
    }
    if (mask & FT_PURGE_RX) {
        // Requests in flight may hold bytes older than the purge: call them back first.
        bool drained = reader_->pause(kPurgeWait);
        FT_STATUS status =
            drained ? control([](ftdi_context *ftdi) { return ftdi_tciflush(ftdi); }) : FT_IO_ERROR;
        received_.clear();
        reader_->resume();
        if (status != FT_OK)
            return status;
    }
    if (mask & kPurgeTx)
        return control([](ftdi_context *ftdi) { return ftdi_tcoflush(ftdi); });
    return FT_OK;
}

FT_STATUS UsbDevice::getStatus(std::uint32_t &rxBytes, std::uint32_t &txBytes,
                               std::uint32_t &eventStatus) {
    rxBytes = txBytes = eventStatus = 0;
    if (closed_)
        return FT_INVALID_HANDLE;
    std::size_t queued = received_.waitForData(1, kStatusWait);
    // An unplug ends the data; what the chip delivered before is still read first.
    if (queued == 0 && received_.failed())
        return FT_IO_ERROR;
    rxBytes = static_cast<std::uint32_t>(queued);
    return FT_OK;
}

FT_STATUS UsbDevice::read(std::uint8_t *buffer, std::uint32_t count, std::uint32_t &got) {
    got = 0;
    if (closed_)
        return FT_INVALID_HANDLE;
    if (!buffer && count > 0)
        return FT_INVALID_PARAMETER;
    received_.waitForData(count, kReadWait);
    got = static_cast<std::uint32_t>(received_.take(buffer, count));
    return got == 0 && count > 0 && received_.failed() ? FT_IO_ERROR : FT_OK;
}

FT_STATUS UsbDevice::write(const std::uint8_t *buffer, std::uint32_t count, std::uint32_t &written,
                           const std::atomic<bool> *stop) {
    written = 0;
    if (closed_)
        return FT_INVALID_HANDLE;
    if (!buffer && count > 0)
        return FT_INVALID_PARAMETER;
    if (received_.failed())
        return FT_IO_ERROR;
    std::size_t went = 0;
    const BulkWriter::Outcome outcome = writer_->write(
        buffer, count,
        std::chrono::steady_clock::now() + (stop ? std::chrono::hours(24 * 365) : kWriteLimit),
        stop, went);
    written = static_cast<std::uint32_t>(went);
    switch (outcome) {
    case BulkWriter::Outcome::Done:
        return FT_OK;
    case BulkWriter::Outcome::Stopped:
        return closed_ ? FT_IO_ERROR : FT_OK;
    case BulkWriter::Outcome::Gone:
        received_.markFailed();
        return FT_IO_ERROR;
    case BulkWriter::Outcome::TimedOut:
    case BulkWriter::Outcome::Failed:
        break;
    }
    return FT_IO_ERROR;
}

FT_STATUS UsbDevice::readEeprom(EepromContents &out) {
    if (closed_)
        return FT_INVALID_HANDLE;
    std::lock_guard lock(ftdiMutex_);
    return usb::readEeprom(ftdi_, out);
}

FT_STATUS UsbDevice::writeEeprom(const std::vector<std::uint8_t> &image, std::string &warning) {
    if (closed_)
        return FT_INVALID_HANDLE;
    std::lock_guard lock(ftdiMutex_);
    return usb::writeEeprom(ftdi_, image, warning);
}

FT_STATUS UsbDevice::probeEepromPart(std::size_t &bytes) {
    if (closed_)
        return FT_INVALID_HANDLE;
    std::lock_guard lock(ftdiMutex_);
    return usb::probeEepromPart(ftdi_, bytes);
}

FT_STATUS UsbDevice::close() {
    if (closed_.exchange(true))
        return FT_INVALID_HANDLE;
    // A write under way ends first: the handle it sends on is about to go.
    if (writer_)
        writerIdle_ = writer_->cancel();
    if (reader_ && !reader_->stop())
        (void)reader_.release(); // libusb still holds its requests
    std::lock_guard lock(ftdiMutex_);
    ftdi_usb_close(ftdi_); // releases the interface even when the chip is gone
    ftdi_free(ftdi_);
    ftdi_ = nullptr;
    return FT_OK;
}

} // namespace kdr740::device::usb
