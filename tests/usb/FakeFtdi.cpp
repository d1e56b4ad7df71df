/*
 * Emulates FTDI chips on a umockdev bus, so that real libusb and libftdi talk to them through
 * ordinary usbfs ioctls. The bus registers a text record for each device and attaches the chip's
 * handler to its node. Control transfers are answered when submitted, from the descriptors, the
 * latency and the EEPROM words. Bulk transfers queue per client and are completed when the client
 * reaps them, which is when data moves between the URBs and the chip's buffers. One mutex guards
 * the state that the ioctl handler shares with the test's calls.
 */
#include "FakeFtdi.h"

#include "EepromImage.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kdr740::testing {

namespace {

constexpr std::uint16_t kFtdiVendor = 0x0403;
constexpr std::uint8_t kStringManufacturer = 1;
constexpr std::uint8_t kStringProduct = 2;
constexpr std::uint8_t kStringSerial = 3;
// In a control URB the setup packet comes first in the buffer and the data follows it.
constexpr std::size_t kSetupBytes = 8;
// Endpoint 1 with the direction bit 0x80 set, which marks it as going to the host.
constexpr std::uint8_t kEndpointIn = 0x81;

std::string hex(const std::vector<std::uint8_t> &bytes) {
    std::string text;
    // Two digits and the terminating zero.
    char digits[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// Numbers are padded to three digits: bus 1, device 2 is /dev/bus/usb/001/002.
std::string devnodeOf(std::uint8_t bus, std::uint8_t devnum) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", bus, devnum);
    return path;
}

// The umockdev-record text of one USB device; text attributes end in a newline like
// the kernel's.
std::string usbDeviceRecord(const std::string &sysfsPath, std::uint8_t bus, std::uint8_t devnum,
                            const std::vector<std::uint8_t> &descriptors, bool fullSpeed = false) {
    std::string node = devnodeOf(bus, devnum);
    char numbers[128];
    // The doubled backslash puts a literal \n into the record, which stands for the newline inside
    // the attribute's value; the plain one ends the record's line.
    std::snprintf(numbers, sizeof numbers,
                  "E: BUSNUM=%03u\nE: DEVNUM=%03u\nA: busnum=%u\\n\nA: devnum=%u\\n\n", bus, devnum,
                  bus, devnum);
    // The N: line takes the node relative to /dev, so the five characters of "/dev/" are cut off.
    return "P: " + sysfsPath + "\nN: " + node.substr(5) +
           "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: DEVNAME=" + node + "\n" +
           numbers + (fullSpeed ? "A: speed=12" : "A: speed=480") +
           "\\n\nA: bConfigurationValue=1\\n\nH: descriptors=" + hex(descriptors) + "\n";
}

std::vector<std::uint8_t> plainDeviceDescriptor(std::uint16_t vendor, std::uint16_t product,
                                                std::uint16_t release, std::uint8_t deviceClass,
                                                bool hasSerial = true) {
    // The 18-byte USB device descriptor. Numbers go low byte first, so vendor 0x0403 is stored as
    // 03 04. A serial index of 0 tells the host that there is no serial string.
    return {0x12,
            0x01,
            0x00,
            0x02,
            deviceClass,
            0x00,
            0x00,
            0x40,
            static_cast<std::uint8_t>(vendor),
            static_cast<std::uint8_t>(vendor >> 8),
            static_cast<std::uint8_t>(product),
            static_cast<std::uint8_t>(product >> 8),
            static_cast<std::uint8_t>(release),
            static_cast<std::uint8_t>(release >> 8),
            kStringManufacturer,
            kStringProduct,
            hasSerial ? kStringSerial : std::uint8_t{0},
            0x01};
}

// One configuration, one interface with a single endpoint (interrupt or bulk IN).
std::vector<std::uint8_t> hubConfigDescriptor() {
    // The total length 0x19 is 25 bytes: 9 for the configuration, 9 for the interface and 7 for
    // the endpoint. Byte 14 is the interface class, which addOtherDevice() overwrites by position,
    // so the layout must not shift.
    return {0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xe0, 0x00, 0x09, 0x04, 0x00, 0x00,
            0x01, 0x09, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0c};
}

std::vector<std::uint8_t> readyEeprom(const FakeChipConfig &config) {
    kdr740::device::eepromImage::ImageSettings wanted;
    // Release 0x0700 stands for an FT2232H; any other release gets an FT232H image.
    wanted.chip = config.release == 0x0700 ? kdr740::device::ChipType::Ft2232H
                                           : kdr740::device::ChipType::Ft232H;
    wanted.product = config.description;
    wanted.serial = config.serial;
    return kdr740::device::eepromImage::build(wanted);
}

// Only a cast: the caller must have resolved at least sizeof(T) bytes of the data first.
template <typename T> T *resolved(UMockdevIoctlData *data) {
    return reinterpret_cast<T *>(data->data);
}

} // namespace

// ---------------------------------------------------------------------------------------
// FakeFtdiChip

FakeFtdiChip::FakeFtdiChip(FakeChipConfig config)
    : config_(std::move(config)), handler_(umockdev_ioctl_base_new()) {
    // The image and the latency are set before the signals are connected, so no ioctl can meet a
    // half-prepared chip.
    setEeprom(config_.eeprom ? *config_.eeprom : readyEeprom(config_));
    latency_ = config_.latency;
    g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(&FakeFtdiChip::onIoctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&FakeFtdiChip::onVanished), this);
}

FakeFtdiChip::~FakeFtdiChip() {
    // Disconnected first, so that no callback can reach the chip while its URBs are being
    // released.
    g_signal_handlers_disconnect_by_data(handler_, this);
    g_object_unref(handler_);
    for (auto &[client, urbs] : clients_)
        dropAll(urbs);
}

std::string FakeFtdiChip::devnode() const {
    // The root hub is device 1 of its bus, so port 1 becomes device 2. Two devices on the same
    // port would share a node.
    return devnodeOf(config_.bus, static_cast<std::uint8_t>(config_.port + 1));
}

std::string FakeFtdiChip::sysfsPath() const {
    // Bus 1, port 2 is /devices/usb1/1-2.
    return "/devices/usb" + std::to_string(config_.bus) + "/" + std::to_string(config_.bus) + "-" +
           std::to_string(config_.port);
}

std::string FakeFtdiChip::record() const {
    std::vector<std::uint8_t> descriptors = deviceDescriptor();
    std::vector<std::uint8_t> config = configDescriptor();
    // The configuration follows the device descriptor directly in one block, as in the kernel's
    // descriptors attribute.
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    return usbDeviceRecord(sysfsPath(), config_.bus, static_cast<std::uint8_t>(config_.port + 1),
                           descriptors, config_.fullSpeed);
}

std::vector<std::uint8_t> FakeFtdiChip::deviceDescriptor() const {
    return plainDeviceDescriptor(kFtdiVendor, config_.productId, config_.release, 0x00,
                                 !config_.serial.empty());
}

std::vector<std::uint8_t> FakeFtdiChip::configDescriptor() const {
    // The packet size is split low byte first: 512 goes in as 0x00, 0x02. The total length below,
    // 0x20, is 9 + 9 + 7 + 7 bytes and has to follow any change to the endpoints.
    const auto low = static_cast<std::uint8_t>(packetSize());
    const auto high = static_cast<std::uint8_t>(packetSize() >> 8);
    return {
        0x09, 0x02, 0x20,        0x00, 0x01, 0x01, 0x00, 0x80, 0x32, // configuration
        0x09, 0x04, 0x00,        0x00, 0x02, 0xff, 0xff, 0xff, 0x02, // interface A
        0x07, 0x05, kEndpointIn, 0x02, low,  high, 0x00,             // bulk IN
        0x07, 0x05, 0x02,        0x02, low,  high, 0x00,             // bulk OUT
    };
}

std::vector<std::uint8_t> FakeFtdiChip::stringDescriptor(std::uint8_t index) const {
    std::string text;
    switch (index) {
    case 0:
        return {0x04, 0x03, 0x09, 0x04}; // English (US)
    case kStringManufacturer:
        text = "FTDI";
        break;
    case kStringProduct:
        text = config_.description;
        break;
    case kStringSerial:
        text = config_.serial;
        break;
    default:
        // An empty result makes answerControl() stall the request.
        return {};
    }
    // Each character takes two bytes, low byte first, after a two-byte header: "AB" becomes 06 03
    // 41 00 42 00. The length has to fit one byte, which limits the text to 126 characters.
    std::vector<std::uint8_t> descriptor{static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
    for (char c : text) {
        descriptor.push_back(static_cast<std::uint8_t>(c));
        descriptor.push_back(0);
    }
    return descriptor;
}

// Only queues the bytes. They reach the host when a client next reaps with an IN URB pending.
void FakeFtdiChip::send(const std::vector<std::uint8_t> &bytes) {
    std::lock_guard lock(mutex_);
    toHost_.insert(toHost_.end(), bytes.begin(), bytes.end());
}

// The stream is called from answerIn() with the mutex held, so it must not call back into the
// chip's own methods, which take the same lock.
void FakeFtdiChip::setStream(Stream stream) {
    std::lock_guard lock(mutex_);
    stream_ = std::move(stream);
}

std::vector<std::uint8_t> FakeFtdiChip::takeWritten() {
    std::lock_guard lock(mutex_);
    // Hands the bytes over and leaves the buffer empty, so each call returns just what came since
    // the last one.
    return std::exchange(written_, {});
}

// Decides where later OUT data goes: back to the host, or into the buffer for takeWritten(). Bytes
// already taken stay where they are.
void FakeFtdiChip::setLoopback(bool on) {
    std::lock_guard lock(mutex_);
    loopback_ = on;
}

// Stops only the answers to IN URBs; OUT data and control requests still go through.
void FakeFtdiChip::setHung(bool on) {
    std::lock_guard lock(mutex_);
    hung_ = on;
}

// While off, OUT URBs stay pending. Once on again they complete one per reap, in the order they
// were submitted.
void FakeFtdiChip::setTakingOut(bool on) {
    std::lock_guard lock(mutex_);
    takingOut_ = on;
}

void FakeFtdiChip::unplug() {
    std::lock_guard lock(mutex_);
    // Nothing here sets this back. New URBs are refused from now on, while finished ones can still
    // be reaped and pending ones come back with -ENODEV.
    unplugged_ = true;
}

std::vector<std::uint8_t> FakeFtdiChip::eeprom() const {
    std::lock_guard lock(mutex_);
    return eeprom_;
}

void FakeFtdiChip::setEeprom(const std::vector<std::uint8_t> &image) {
    std::lock_guard lock(mutex_);
    // Any size other than 128 counts as 256. A shorter image is filled up with 0xff and a longer
    // one is cut, so an empty image gives a blank part.
    const std::size_t bytes = config_.eepromBytes == 128 ? 128 : 256;
    eeprom_.assign(bytes, 0xff);
    std::copy_n(image.begin(), std::min(image.size(), bytes), eeprom_.begin());
}

void FakeFtdiChip::setEepromWriteFault(std::uint16_t flip) {
    std::lock_guard lock(mutex_);
    // Bits to invert in each word written from now on; 0 stores words as sent. The present
    // contents do not change.
    eepromFault_ = flip;
}

std::vector<std::uint16_t> FakeFtdiChip::eepromWrites() const {
    std::lock_guard lock(mutex_);
    return eepromWrites_;
}

std::size_t FakeFtdiChip::heldForHost() const {
    std::lock_guard lock(mutex_);
    return toHost_.size();
}

bool FakeFtdiChip::kernelDriverBound() const {
    std::lock_guard lock(mutex_);
    return driverBound_;
}

std::vector<VendorRequest> FakeFtdiChip::vendorRequests() const {
    std::lock_guard lock(mutex_);
    return vendorRequests_;
}

void FakeFtdiChip::clearVendorRequests() {
    std::lock_guard lock(mutex_);
    vendorRequests_.clear();
}

bool FakeFtdiChip::waitForHostToStopReading(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // Without the first condition this would return before the host had begun to read, as no
        // IN URB is pending then either. The result is false if the time runs out first.
        return deliveredToHost_ > 0 &&
               std::all_of(clients_.begin(), clients_.end(),
                           [](const auto &client) { return client.second.pendingIn.empty(); });
    });
}

std::chrono::steady_clock::duration FakeFtdiChip::timeWithoutInRequests() const {
    std::lock_guard lock(mutex_);
    // Adds the gap still running, if there is one, to the finished ones.
    return withoutIn_ + (inRequested_ ? std::chrono::steady_clock::duration{}
                                      : std::chrono::steady_clock::now() - noInSince_);
}

// The caller holds the mutex. Time is booked only when the state changes: if the last IN URB goes
// at 5 ms and a new one comes at 8 ms, the total grows by 3 ms.
void FakeFtdiChip::noteInRequests() {
    const bool requested = std::any_of(clients_.begin(), clients_.end(), [](const auto &client) {
        return !client.second.pendingIn.empty();
    });
    if (requested == inRequested_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (requested)
        withoutIn_ += now - noInSince_;
    else
        noInSince_ = now;
    inRequested_ = requested;
}

int FakeFtdiChip::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self) {
    return static_cast<FakeFtdiChip *>(self)->handleIoctl(client);
}

void FakeFtdiChip::onVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self) {
    auto *chip = static_cast<FakeFtdiChip *>(self);
    // The client may have gone with URBs still queued. They are dropped, and the pending IN
    // requests are counted anew so that the time without them starts to run.
    std::lock_guard lock(chip->mutex_);
    auto found = chip->clients_.find(client);
    if (found != chip->clients_.end()) {
        dropAll(found->second);
        chip->clients_.erase(found);
        chip->noteInRequests();
    }
}

void FakeFtdiChip::dropAll(ClientUrbs &urbs) {
    // A URB sits in exactly one of the four lists, and that list holds its one reference, so each
    // is released once. Clearing the lists afterwards keeps a second call from releasing them
    // again.
    for (auto *list : {&urbs.done, &urbs.pendingIn, &urbs.pendingOut, &urbs.discarded})
        for (UMockdevIoctlData *urb : *list)
            g_object_unref(urb);
    urbs = {};
}

// Returns true when the ioctl was completed here, also if it was completed with an error, and
// false for a request the emulator does not know.
bool FakeFtdiChip::handleIoctl(UMockdevIoctlClient *client) {
    gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(mutex_);
    // The test thread waits for effects of whatever is handled here.
    struct Notify {
        FakeFtdiChip &chip;
        // Runs on every way out of the function. It is declared after the lock and so destroyed
        // before it, which means that the mutex is still held here, as noteInRequests() needs.
        ~Notify() {
            chip.noteInRequests();
            chip.changed_.notify_all();
        }
    } notify{*this};

    // Completes like a system call: 0 on success, otherwise -1 with the given errno.
    auto answer = [&](int error) { umockdev_ioctl_client_complete(client, error ? -1 : 0, error); };
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
        *resolved<guint32>(caps) = USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        g_object_unref(caps);
        answer(0);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
        // An interface that still has its kernel driver is busy, so the host has to disconnect the
        // driver before it can claim.
        answer(unplugged_ ? ENODEV : driverBound_ ? EBUSY : 0);
        return true;
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
        answer(unplugged_ ? ENODEV : 0);
        return true;
    case USBDEVFS_GETDRIVER: {
        UMockdevIoctlData *data =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
        if (driverBound_)
            std::strcpy(resolved<usbdevfs_getdriver>(data)->driver, "ftdi_sio");
        g_object_unref(data);
        answer(unplugged_ ? ENODEV : driverBound_ ? 0 : ENODATA);
        return true;
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData *data =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
        int code = resolved<usbdevfs_ioctl>(data)->ioctl_code;
        g_object_unref(data);
        if (unplugged_) {
            answer(ENODEV);
        } else if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            // Answers before clearing the flag, because the answer depends on whether a driver was
            // bound until now. A second disconnect gets ENODATA.
            answer(driverBound_ ? 0 : ENODATA);
            driverBound_ = false;
        } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
            driverBound_ = true;
            answer(0);
        } else {
            answer(ENOTTY);
        }
        return true;
    }
    case USBDEVFS_SUBMITURB:
        submitUrb(client, arg);
        return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        reapUrb(client, arg);
        return true;
    case USBDEVFS_DISCARDURB:
        discardUrb(client, arg);
        return true;
    default:
        return false;
    }
}

void FakeFtdiChip::submitUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
    if (unplugged_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    UMockdevIoctlData *urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto *urb = resolved<usbdevfs_urb>(urbData);
    // Brings in the client's buffer, so that urb->buffer can be used here. The reference is
    // released at once, as the URB's data keeps the buffer for as long as it lives.
    if (urb->buffer_length > 0)
        g_object_unref(umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                   urb->buffer_length, nullptr));
    ClientUrbs &urbs = clients_[client];
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        // Answered right away, but the client still has to reap it from the done list.
        answerControl(urb);
        urbs.done.push_back(urbData);
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == kEndpointIn) {
        urbs.pendingIn.push_back(urbData);
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK) {
        // Taken at once only if no earlier OUT URB is waiting, or the bytes would overtake those
        // and arrive out of order.
        if (takingOut_ && urbs.pendingOut.empty()) {
            takeOut(urb);
            urbs.done.push_back(urbData);
        } else {
            urbs.pendingOut.push_back(urbData);
        }
    } else {
        // No list has taken this URB, so its reference is released here.
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // Says only that the URB was accepted. Its own result is in its status, which the client gets
    // on reaping.
    umockdev_ioctl_client_complete(client, 0, 0);
}

void FakeFtdiChip::reapUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
    ClientUrbs &urbs = clients_[client];
    UMockdevIoctlData *urbData = nullptr;
    auto pop = [&](std::deque<UMockdevIoctlData *> &list) {
        urbData = list.front();
        list.pop_front();
        return resolved<usbdevfs_urb>(urbData);
    };
    // One URB is handed back per call: discarded ones first, then finished ones, then pending OUT
    // and at last pending IN. An OUT URB that is being held back does not block the IN URBs behind
    // it.
    if (!urbs.discarded.empty()) {
        pop(urbs.discarded)->status = -ENOENT;
    } else if (!urbs.done.empty()) {
        pop(urbs.done);
    } else if (!urbs.pendingOut.empty() && unplugged_) {
        usbdevfs_urb *urb = pop(urbs.pendingOut);
        urb->status = -ENODEV;
        urb->actual_length = 0;
    } else if (!urbs.pendingOut.empty() && takingOut_) {
        takeOut(pop(urbs.pendingOut));
    } else if (!urbs.pendingIn.empty() && unplugged_) {
        usbdevfs_urb *urb = pop(urbs.pendingIn);
        urb->status = -ENODEV;
        urb->actual_length = 0;
    } else if (!urbs.pendingIn.empty() && !hung_ &&
               answerIn(resolved<usbdevfs_urb>(urbs.pendingIn.front()))) {
        // answerIn() has already filled the front URB as part of the condition. If it had nothing
        // to give yet, the URB stays in the list for a later reap.
        pop(urbs.pendingIn);
    }
    if (!urbData) {
        // EAGAIN tells the client to try again later. Once the chip is unplugged and its lists are
        // empty, the answer is ENODEV.
        umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : EAGAIN);
        return;
    }
    // Hands back the client's own URB address, as the kernel does.
    UMockdevIoctlData *target = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr);
    umockdev_ioctl_data_set_ptr(target, 0, urbData);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(target);
    g_object_unref(urbData);
}

void FakeFtdiChip::discardUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
    ClientUrbs &urbs = clients_[client];
    void *urb = nullptr; // the argument is the URB's address itself
    std::memcpy(&urb, arg->data, sizeof urb);
    // Compared with the address each URB has in the client's memory, as the local copy lies
    // elsewhere.
    auto address = reinterpret_cast<gulong>(urb);
    for (auto *pending : {&urbs.pendingIn, &urbs.pendingOut}) {
        auto found = std::find_if(pending->begin(), pending->end(), [&](UMockdevIoctlData *urb) {
            return urb->client_addr == address;
        });
        if (found != pending->end()) {
            // A discarded URB is not gone: the client still reaps it and then finds -ENOENT as its
            // status.
            urbs.discarded.push_back(*found);
            pending->erase(found);
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL); // already done: reap it
}

void FakeFtdiChip::takeOut(usbdevfs_urb *urb) {
    auto *bytes = static_cast<const std::uint8_t *>(urb->buffer);
    if (loopback_)
        toHost_.insert(toHost_.end(), bytes, bytes + urb->buffer_length);
    else
        written_.insert(written_.end(), bytes, bytes + urb->buffer_length);
    urb->actual_length = urb->buffer_length;
    urb->status = 0;
}

// Fills the URB packet by packet, each with two status bytes in front. With 512-byte packets, a
// 1024-byte URB and 600 bytes queued, the first packet carries 510 and the second 90, so 604 bytes
// are used for 600 delivered. Returns false if the URB should stay pending.
bool FakeFtdiChip::answerIn(usbdevfs_urb *urb) {
    // What the board has for the host: what it was given first, then its stream.
    auto take = [&](std::uint8_t *out, std::size_t max) {
        std::size_t n = std::min(max, toHost_.size());
        std::copy_n(toHost_.begin(), n, out);
        toHost_.erase(toHost_.begin(), toHost_.begin() + static_cast<std::ptrdiff_t>(n));
        // The stream is asked only once the queue is used up, so its bytes cannot get ahead of
        // those given through send().
        if (n < max && stream_)
            n += stream_(out + n, max - n);
        return n;
    };
    auto *out = static_cast<std::uint8_t *>(urb->buffer);
    std::size_t length = static_cast<std::size_t>(urb->buffer_length);
    std::size_t filled = 0;
    std::size_t delivered = 0;
    // Another packet is started only if at least its status bytes fit.
    while (filled + 2 <= length) {
        std::size_t room = std::min(packetSize() - 2, length - filled - 2);
        std::size_t payload = take(out + filled + 2, room);
        out[filled] = kStatus0;
        out[filled + 1] = kStatus1;
        filled += 2 + payload;
        delivered += payload;
        // A short packet ends the transfer; so does running out of what was given, unless
        // a stream may have more.
        if (payload < packetSize() - 2 || (toHost_.empty() && !stream_))
            break;
    }
    // Without data the chip answers only once per latency period, with its status alone; a
    // timer reading 0 still leaves the host a millisecond between answers.
    auto now = std::chrono::steady_clock::now();
    // With a latency of 16, a URB without data completes only when 16 ms have passed since the
    // last answer. Returning here loses nothing, as no payload was taken.
    if (delivered == 0 && now - lastIn_ < std::chrono::milliseconds(std::max<int>(latency_, 1)))
        return false;
    // Counts payload without the status bytes, so empty answers do not make
    // waitForHostToStopReading() think that reading has begun.
    deliveredToHost_ += delivered;
    urb->actual_length = static_cast<int>(filled);
    urb->status = 0;
    lastIn_ = now;
    return true;
}

void FakeFtdiChip::answerControl(usbdevfs_urb *urb) {
    auto *setup = static_cast<std::uint8_t *>(urb->buffer);
    std::uint8_t requestType = setup[0];
    std::uint8_t request = setup[1];
    // Setup fields come low byte first: 0x34, 0x12 is 0x1234.
    auto value = static_cast<std::uint16_t>(setup[2] | setup[3] << 8);
    auto index = static_cast<std::uint16_t>(setup[4] | setup[5] << 8);
    std::size_t length = static_cast<std::size_t>(setup[6] | setup[7] << 8);
    std::vector<std::uint8_t> reply;
    bool stall = false;

    // Bits 5 and 6 hold the kind of request, so both directions match: 0x40 to the chip and 0xc0
    // from it.
    if ((requestType & 0x60) == 0x40) { // vendor
        // Logged before it is looked at, so requests that the emulator ignores or stalls show up
        // as well.
        vendorRequests_.push_back({request, value, index});
        switch (request) {
        case ftdiRequest::kReset:
            // Only this reset drops the data waiting for the host; other values are accepted
            // without effect on it.
            if (value == 2)
                toHost_.clear();
            break;
        case ftdiRequest::kSetLatency:
            latency_ = static_cast<std::uint8_t>(value);
            break;
        case 0x0A: // get latency
            reply = {latency_};
            break;
        case 0x05: // modem status
            reply = {kStatus0, kStatus1};
            break;
        // The index counts 16-bit words. On a 128-byte part, index 70 wraps to word 6, which is
        // bytes 12 and 13.
        case ftdiRequest::kReadEeprom: {
            // The address wraps at the part's size, as on a real part.
            const std::size_t at = 2 * (index % (eeprom_.size() / 2));
            reply = {eeprom_[at], eeprom_[at + 1]};
            break;
        }
        case ftdiRequest::kWriteEeprom: {
            const std::size_t at = 2 * (index % (eeprom_.size() / 2));
            // The fault is applied to the stored word, so the host sees a successful write and
            // finds the difference only on reading back.
            const auto word = static_cast<std::uint16_t>(value ^ eepromFault_);
            eeprom_[at] = static_cast<std::uint8_t>(word);
            eeprom_[at + 1] = static_cast<std::uint8_t>(word >> 8);
            // Records the address as sent, before it wraps. An erase is not recorded here.
            eepromWrites_.push_back(index);
            break;
        }
        case ftdiRequest::kEraseEeprom:
            std::fill(eeprom_.begin(), eeprom_.end(), 0xff);
            break;
        default:
            break;
        }
        // A request that wants data and got none stalls. One that sends data or has none is
        // accepted even if unknown.
        stall = (requestType & 0x80) && reply.empty();
    } else if (requestType == 0x80 && request == 0x06) { // GET_DESCRIPTOR
        // The high byte is the descriptor type and the low byte the index: 0x0302 asks for string
        // 2.
        switch (value >> 8) {
        case 1:
            reply = deviceDescriptor();
            break;
        case 2:
            reply = configDescriptor();
            break;
        case 3:
            reply = stringDescriptor(static_cast<std::uint8_t>(value));
            break;
        }
        stall = reply.empty();
    } else {
        stall = true;
    }

    // The host gets no more than it asked for: a request for 9 bytes of the 32-byte configuration
    // returns 9.
    std::size_t count = (requestType & 0x80) ? std::min(length, reply.size()) : length;
    if (requestType & 0x80)
        std::copy_n(reply.begin(), count, setup + kSetupBytes);
    // The setup packet does not count towards the length.
    urb->actual_length = stall ? 0 : static_cast<int>(count);
    // -EPIPE is how usbfs reports a stalled request.
    urb->status = stall ? -EPIPE : 0;
}

// ---------------------------------------------------------------------------------------
// FakeUsbBus

FakeUsbBus::FakeUsbBus() : testbed_(umockdev_testbed_new()) {
    if (!testbed_)
        throw std::runtime_error("umockdev testbed could not be created");
}

FakeUsbBus::~FakeUsbBus() {
    // The testbed goes before the chips, since it still serves their nodes through the chips'
    // handlers.
    g_object_unref(testbed_);
    chips_.clear();
}

void FakeUsbBus::add(const std::string &record) {
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        // The text is copied before the error that owns it is freed.
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev rejected a device: " + message);
    }
}

void FakeUsbBus::addRootHub(std::uint8_t bus) {
    // One hub serves all the devices on a bus, so a second chip on the same bus adds none.
    if (std::find(hubs_.begin(), hubs_.end(), bus) != hubs_.end())
        return;
    hubs_.push_back(bus);
    std::vector<std::uint8_t> descriptors = plainDeviceDescriptor(0x1d6b, 0x0002, 0x0606, 0x09);
    std::vector<std::uint8_t> config = hubConfigDescriptor();
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    add(usbDeviceRecord("/devices/usb" + std::to_string(bus), bus, 1, descriptors));
}

// The chips are held by pointer, so the returned reference stays valid when more are added.
FakeFtdiChip &FakeUsbBus::addChip(const FakeChipConfig &config) {
    addRootHub(config.bus);
    auto chip = std::make_unique<FakeFtdiChip>(config);
    // The handler goes first, so the device node is served as soon as it appears.
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, chip->devnode().c_str(), chip->handler(),
                                       &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev could not serve " + chip->devnode() + ": " + message);
    }
    add(chip->record());
    chips_.push_back(std::move(chip));
    return *chips_.back();
}

// Adds a device that can be listed but has no ioctl handler behind its node. It needs a port of
// its own, as the device number comes from the port just as for a chip.
void FakeUsbBus::addOtherDevice(std::uint8_t bus, std::uint8_t port, std::uint16_t vendorId,
                                std::uint16_t productId) {
    addRootHub(bus);
    std::vector<std::uint8_t> descriptors =
        plainDeviceDescriptor(vendorId, productId, 0x0100, 0x00);
    std::vector<std::uint8_t> config = hubConfigDescriptor();
    config[14] = 0xff; // vendor-specific interface, not a hub
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    add(usbDeviceRecord("/devices/usb" + std::to_string(bus) + "/" + std::to_string(bus) + "-" +
                            std::to_string(port),
                        bus, static_cast<std::uint8_t>(port + 1), descriptors));
}

} // namespace kdr740::testing
