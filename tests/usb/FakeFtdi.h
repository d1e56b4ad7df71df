// An FT232H-like chip served to the real libusb/libftdi code through umockdev: the test
// process runs with the umockdev preload library, which hands every usbfs ioctl on the
// chip's device node to FakeFtdiChip on umockdev's own thread.
//
// Modelled: descriptors and string descriptors (no serial for a blank chip), a high- or
// full-speed port, ftdi_sio bound until detached, interface
// claim, the FTDI vendor requests (reset/purge, modem and flow control, baud rate, latency
// set/get, bit mode, modem status, EEPROM read/write/erase of a 93C46 or 93C56 part), bulk
// OUT, and bulk IN with two
// modem-status bytes at the start of every packet (512 bytes, 64 at full speed), status-only
// packets once per
// latency period when there is no data, unplugging and a hung IN endpoint, a board that
// streams without end.
// a board that stops taking OUT data (its requests wait, and can be cancelled).
// Not modelled: timing and throughput, the chip's own 1 KiB FIFO limits,
// more than one interface (an FT2232H shows only its interface A).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;
struct usbdevfs_urb;

namespace kdr740::testing {

struct FakeChipConfig {
    std::uint8_t bus = 1;
    std::uint8_t port = 1; // on the root hub
    std::uint16_t productId = 0x6014;
    std::uint16_t release = 0x0900;  // bcdDevice: FT232H
    std::string serial = "FT7KDR01"; // empty: the chip reports none, as with a blank EEPROM
    std::string description = "KDR-740 FIFO";
    // What the EEPROM holds, up to its size (the rest reads blank; empty is blank). Unset:
    // channel A in 245 FIFO mode with the strings above, as on a board ready for use.
    std::optional<std::vector<std::uint8_t>> eeprom{};
    // The EEPROM part: 256 bytes (a 93C56) or 128 (a 93C46, whose word addresses wrap).
    std::size_t eepromBytes = 256;
    // What the latency timer reads until the host sets it; 0 is below what libftdi sets.
    std::uint8_t latency = 16;
    // Plugged into a full-speed port (a USB 1.1 hub): 64-byte bulk packets.
    bool fullSpeed = false;
};

struct VendorRequest {
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    bool operator==(const VendorRequest &) const = default;
};

// FTDI vendor request numbers as the chip sees them.
namespace ftdiRequest {
inline constexpr std::uint8_t kReset = 0x00; // value 0 reset, 1 purge TX, 2 purge RX
inline constexpr std::uint8_t kFlowControl = 0x02;
inline constexpr std::uint8_t kSetLatency = 0x09;
inline constexpr std::uint8_t kSetBitMode = 0x0B;
inline constexpr std::uint8_t kReadEeprom = 0x90;  // index: word address
inline constexpr std::uint8_t kWriteEeprom = 0x91; // value: the word, index: its address
inline constexpr std::uint8_t kEraseEeprom = 0x92;
} // namespace ftdiRequest

class FakeFtdiChip {
public:
    static constexpr std::size_t kPacketSize = 512; // at high speed
    std::size_t packetSize() const { return config_.fullSpeed ? 64 : kPacketSize; }
    static constexpr std::uint8_t kStatus0 = 0x32; // what every IN packet starts with
    static constexpr std::uint8_t kStatus1 = 0x60;

    explicit FakeFtdiChip(FakeChipConfig config);
    ~FakeFtdiChip();
    FakeFtdiChip(const FakeFtdiChip &) = delete;
    FakeFtdiChip &operator=(const FakeFtdiChip &) = delete;

    const FakeChipConfig &config() const { return config_; }
    std::string devnode() const;
    std::string sysfsPath() const;
    std::string record() const; // umockdev-record text for the testbed
    UMockdevIoctlBase *handler() const { return handler_; }

    // The board sends these bytes to the host.
    void send(const std::vector<std::uint8_t> &bytes);
    // Fills `out` with up to `max` bytes the board sends next and returns how many; 0 when
    // it has nothing more for now.
    using Stream = std::function<std::size_t(std::uint8_t *out, std::size_t max)>;
    // The board streams what `stream` makes, as fast as the host asks for it, once the bytes
    // given to send() are gone; an empty one stops it. Called on umockdev's thread with the
    // chip locked, so it must not call the chip. A purge leaves it alone: it is the board,
    // not the chip's buffer.
    void setStream(Stream stream);
    // Bytes the host wrote, when not looped back.
    std::vector<std::uint8_t> takeWritten();
    // Everything the host writes comes back to it.
    void setLoopback(bool on);
    // Bulk IN requests are never answered (they can still be cancelled).
    void setHung(bool on);
    // Off: bulk OUT requests wait, as with a board that takes no data (they can still be
    // cancelled); on again, they are taken in order.
    void setTakingOut(bool on);
    // As if the cable were pulled: every request fails with ENODEV from now on.
    void unplug();

    // The EEPROM's bytes as they stand (128 or 256, as configured).
    std::vector<std::uint8_t> eeprom() const;
    void setEeprom(const std::vector<std::uint8_t> &image);
    // Every EEPROM write from now on stores its word with this XORed in (0: writes are good),
    // as a part that no longer takes writes reliably.
    void setEepromWriteFault(std::uint16_t flip);
    // Words the host wrote to the EEPROM, by address, in order.
    std::vector<std::uint16_t> eepromWrites() const;

    std::size_t heldForHost() const; // bytes given to send() not yet taken by the host
    bool kernelDriverBound() const;
    std::vector<VendorRequest> vendorRequests() const;
    void clearVendorRequests();

    // How long, in all, the host has had no bulk IN request outstanding: while it asks for
    // nothing, the board waits.
    std::chrono::steady_clock::duration timeWithoutInRequests() const;

    // Waits until the host has taken some data and has no bulk IN request outstanding,
    // i.e. it holds the chip back; false on timeout.
    bool waitForHostToStopReading(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    struct ClientUrbs {
        std::deque<UMockdevIoctlData *> done;
        std::deque<UMockdevIoctlData *> pendingIn;
        std::deque<UMockdevIoctlData *> pendingOut;
        std::deque<UMockdevIoctlData *> discarded;
    };

    static int onIoctl(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, void *self);
    static void onVanished(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, void *self);
    bool handleIoctl(UMockdevIoctlClient *client);
    void submitUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void reapUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void discardUrb(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void answerControl(::usbdevfs_urb *urb);
    bool answerIn(::usbdevfs_urb *urb);
    void takeOut(::usbdevfs_urb *urb);
    std::vector<std::uint8_t> deviceDescriptor() const;
    std::vector<std::uint8_t> configDescriptor() const;
    std::vector<std::uint8_t> stringDescriptor(std::uint8_t index) const;
    static void dropAll(ClientUrbs &urbs);
    void noteInRequests();

    FakeChipConfig config_;
    UMockdevIoctlBase *handler_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<UMockdevIoctlClient *, ClientUrbs> clients_;
    std::deque<std::uint8_t> toHost_;
    Stream stream_;
    std::vector<std::uint8_t> written_;
    std::size_t deliveredToHost_ = 0;
    std::vector<VendorRequest> vendorRequests_;
    std::chrono::steady_clock::time_point lastIn_{};
    bool inRequested_ = false;
    std::chrono::steady_clock::time_point noInSince_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration withoutIn_{};
    std::uint8_t latency_ = 16;
    std::vector<std::uint8_t> eeprom_;
    std::uint16_t eepromFault_ = 0;
    std::vector<std::uint16_t> eepromWrites_;
    bool loopback_ = false;
    bool hung_ = false;
    bool takingOut_ = true;
    bool unplugged_ = false;
    bool driverBound_ = true;
};

// A umockdev testbed holding fake chips. Create it before the libusb context that should
// see its devices, destroy it after.
class FakeUsbBus {
public:
    FakeUsbBus();
    ~FakeUsbBus();
    FakeUsbBus(const FakeUsbBus &) = delete;
    FakeUsbBus &operator=(const FakeUsbBus &) = delete;

    FakeFtdiChip &addChip(const FakeChipConfig &config = {});
    // Something that is not an FTDI chip, on the same bus.
    void addOtherDevice(std::uint8_t bus, std::uint8_t port, std::uint16_t vendorId,
                        std::uint16_t productId);

private:
    void addRootHub(std::uint8_t bus);
    void add(const std::string &record);

    UMockdevTestbed *testbed_;
    std::vector<std::uint8_t> hubs_;
    std::vector<std::unique_ptr<FakeFtdiChip>> chips_;
};

// Makes open() of a device node fail with EACCES, as for a user without the udev rules.
void denyOpen(const std::string &devnode);
void allowAllOpens();

} // namespace kdr740::testing
