/*
 * Drives the libusb-backed Backend and Device against emulated FTDI chips, from listing and
 * opening through configuration, transfers, purge and unplug. A test puts its chips on the fake
 * bus first, then starts the backend, lists the bus and opens an entry; from there it works both
 * ends, calling the Device as the application would and steering or inspecting the chip from the
 * other side. Sent data comes from one generated pattern, so a lost, doubled or shifted byte shows
 * as a mismatch. The modem status test needs no bus and works on a plain buffer.
 */
#include "FakeFtdi.h"
#include "Wait.h"

#include "usb/ModemStatus.h"
#include "usb/UsbBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace kdr740::device {
namespace {

using testing::FakeChipConfig;
using testing::FakeFtdiChip;
using testing::FakeUsbBus;
using testing::VendorRequest;
namespace ftdiRequest = testing::ftdiRequest;

using kdr740::testing::kWaitLimit;
using kdr740::testing::waitUntil;

std::vector<std::uint8_t> pattern(std::size_t count, std::uint8_t seed = 3) {
    std::vector<std::uint8_t> bytes(count);
    // Without the i / 251 term the bytes would repeat every 256, and a lost or doubled block of
    // that size would look like its neighbour. With it and seed 3, byte 0 is 3 but byte 256 is 4
    // (1792 + 3 + 1, cut to eight bits).
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 251);
    return bytes;
}

// Polls and reads the way the application's worker does, until `count` bytes came or the
// device fails.
std::vector<std::uint8_t> receive(Device &device, std::size_t count) {
    // A failure or timeout is not reported: the result is just shorter, and callers notice by
    // comparing it with what was sent. It can also be longer than `count`, since each read takes
    // everything queued, so surplus bytes show up as well.
    std::vector<std::uint8_t> received;
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::uint32_t rx = 0, tx = 0, events = 0;
        if (device.getStatus(rx, tx, events) != FT_OK)
            break;
        // An empty queue is no failure; only the deadline, set once for the whole call, ends the
        // polling.
        if (rx == 0)
            continue;
        std::vector<std::uint8_t> chunk(rx);
        std::uint32_t got = 0;
        if (device.read(chunk.data(), rx, got) != FT_OK)
            break;
        // Only the first `got` bytes of the chunk were filled by the read.
        received.insert(received.end(), chunk.begin(), chunk.begin() + got);
    }
    return received;
}

FT_STATUS writeAll(Device &device, const std::vector<std::uint8_t> &bytes) {
    std::uint32_t written = 0;
    FT_STATUS status =
        device.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), written);
    // A short write counts as a failure, so callers need to check only the status.
    return status == FT_OK && written == bytes.size() ? FT_OK : FT_IO_ERROR;
}

// SetUp starts no backend, because tests first add chips, deny access or choose options. A test
// calls startBackend() or openChip() once its bus is ready.
class UsbBackendTest : public ::testing::Test {
protected:
    void startBackend(const UsbBackendOptions &options = {}) {
        backend = makeUsbBackend(options);
        ASSERT_TRUE(backend);
    }

    // ASSERT macros need a function returning void, so this one can only EXPECT; callers assert
    // the size before they index the result.
    std::vector<DeviceInfo> list() {
        std::vector<DeviceInfo> infos;
        EXPECT_EQ(backend->list(infos), FT_OK);
        return infos;
    }

    // Lists the one chip on the bus and opens it.
    void openChip(const UsbBackendOptions &options = {}) {
        startBackend(options);
        std::vector<DeviceInfo> infos = list();
        ASSERT_EQ(infos.size(), 1u);
        // Starts as an error, so that FT_OK can only come from open().
        FT_STATUS status = FT_OTHER_ERROR;
        device = backend->open(infos[0], status);
        ASSERT_TRUE(device);
        ASSERT_EQ(status, FT_OK);
    }

    // The order matters: the device goes before the backend it came from, and the bus, a member,
    // goes after both. Tests that closed the device without resetting it pass here too, so close()
    // may run a second time and its result is ignored.
    void TearDown() override {
        if (device)
            device->close();
        device.reset();
        backend.reset();
    }

    FakeUsbBus bus; // outlives the libusb context inside the backend
    std::unique_ptr<Backend> backend;
    std::unique_ptr<Device> device;
};

TEST_F(UsbBackendTest, ListsEveryFtdiChipWithItsStringsAndNothingElse) {
    const std::vector<std::uint16_t> products = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};
    for (std::size_t i = 0; i < products.size(); ++i) {
        FakeChipConfig config;
        config.port = static_cast<std::uint8_t>(i + 1);
        config.productId = products[i];
        config.serial = "FTSER" + std::to_string(i);
        config.description = "Chip " + std::to_string(i);
        bus.addChip(config);
    }
    // One foreign vendor id and one matching vendor id with an unknown product: the size check
    // below fails if either gets into the list.
    bus.addOtherDevice(1, 7, 0x046d, 0xc077);
    bus.addOtherDevice(1, 8, 0x0403, 0x6666); // FTDI's vendor id, not a chip we drive
    startBackend();

    // Entries are compared by index, so they must come in the order the chips were added, which is
    // also port order.
    std::vector<DeviceInfo> infos = list();
    ASSERT_EQ(infos.size(), products.size());
    for (std::size_t i = 0; i < products.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(infos[i].id, 0x04030000u | products[i]);
        EXPECT_EQ(infos[i].serial, "FTSER" + std::to_string(i));
        EXPECT_EQ(infos[i].description, "Chip " + std::to_string(i));
        EXPECT_EQ(infos[i].key, "usb:1-" + std::to_string(i + 1));
        // The bus number sits in the top byte and the port 20 bits up: the chip on port 3 has
        // 0x01300000 and the key "usb:1-3".
        EXPECT_EQ(infos[i].locationId, 0x01000000u | (i + 1) << 20);
    }
}

TEST_F(UsbBackendTest, ChipWithoutPermissionIsListedAndExplainedOnce) {
    FakeChipConfig config;
    config.bus = 2; // no other test denies this chip, so the notice is still due
    FakeFtdiChip &chip = bus.addChip(config);
    testing::denyOpen(chip.devnode());
    startBackend();

    ::testing::internal::CaptureStderr();
    // Two listings and an open all meet the denied chip, yet the captured text must hold the
    // notice exactly once.
    std::vector<DeviceInfo> infos = list();
    list();
    FT_STATUS status = FT_OK;
    ASSERT_EQ(infos.size(), 1u);
    std::unique_ptr<Device> opened = backend->open(infos[0], status);
    std::string errors = ::testing::internal::GetCapturedStderr();
    testing::allowAllOpens();

    // Id and key are known without opening the chip, so the entry can still be listed.
    EXPECT_EQ(infos[0].id, 0x04036014u);
    EXPECT_EQ(infos[0].key, "usb:2-1");
    EXPECT_EQ(infos[0].serial, "");
    EXPECT_FALSE(opened);
    EXPECT_NE(status, FT_OK);
    EXPECT_EQ(errors, "kdr740: no permission to open FTDI chip at bus 2 port 1; install the udev "
                      "rules 60-kdr740-fifo-term.rules (see README) and plug the chip in again\n");
}

TEST_F(UsbBackendTest, OpenTakesTheChipFromFtdiSioOnlyWhenTheSerialStillMatches) {
    FakeFtdiChip &chip = bus.addChip();
    startBackend();
    std::vector<DeviceInfo> infos = list();
    ASSERT_EQ(infos.size(), 1u);

    struct Case {
        std::string serial;
        bool opens;
    };
    // All rounds open the same chip through the same key and differ only in the serial asked for,
    // so each successful open must be closed before the next one.
    for (const Case &c : {Case{"FT7KDR01", true}, Case{"FT7KDR02", false}, Case{"", true}}) {
        SCOPED_TRACE(c.serial);
        DeviceInfo info = infos[0];
        info.serial = c.serial;
        FT_STATUS status = FT_OTHER_ERROR;
        std::unique_ptr<Device> opened = backend->open(info, status);
        EXPECT_EQ(static_cast<bool>(opened), c.opens);
        EXPECT_EQ(status == FT_OK, c.opens);
        if (opened) {
            EXPECT_EQ(opened->close(), FT_OK);
        }
    }
    // The kernel driver is still off the chip after the last close: closing does not hand it back.
    EXPECT_FALSE(chip.kernelDriverBound());
    std::vector<VendorRequest> requests = chip.vendorRequests();
    // Value 0 tells the reset made by open() from a purge, which uses the same request with
    // another value.
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const VendorRequest &r) {
        return r.request == ftdiRequest::kReset && r.value == 0;
    }));

    // No chip sits on port 9. An entry whose key matches nothing on the bus must give this
    // particular error, not just a failed open.
    DeviceInfo gone = infos[0];
    gone.key = "usb:1-9";
    FT_STATUS status = FT_OK;
    EXPECT_FALSE(backend->open(gone, status));
    EXPECT_EQ(status, FT_DEVICE_NOT_FOUND);
}

TEST_F(UsbBackendTest, ConfigurationRequestsReachTheChip) {
    FakeFtdiChip &chip = bus.addChip();
    openChip();
    // Drops the requests that opening made, so the list below starts with the test's own.
    chip.clearVendorRequests();

    EXPECT_EQ(device->setBitMode(0xff, FT_BITMODE_RESET), FT_OK);
    EXPECT_EQ(device->setBitMode(0xff, FT_BITMODE_SYNC_FIFO), FT_OK);
    EXPECT_EQ(device->setLatencyTimer(2), FT_OK);
    // Adds nothing to the expected list: the transfer sizes concern the host side, so six calls
    // make five requests.
    EXPECT_EQ(device->setUsbParameters(65536, 65536), FT_OK);
    EXPECT_EQ(device->setFlowControl(FT_FLOW_RTS_CTS, 0x11, 0x13), FT_OK);
    EXPECT_EQ(device->purge(FT_PURGE_RX), FT_OK);

    std::vector<VendorRequest> requests = chip.vendorRequests();
    std::vector<std::pair<std::uint8_t, std::uint16_t>> seen;
    for (const VendorRequest &r : requests)
        seen.emplace_back(r.request, r.value);
    // For the bit mode the value carries the mode in the high byte and the pin mask in the low
    // one: 0x40 and 0xff give 0x40ff.
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint8_t, std::uint16_t>>{
                        {ftdiRequest::kSetBitMode, 0x00ff},
                        {ftdiRequest::kSetBitMode, 0x40ff},
                        {ftdiRequest::kSetLatency, 2},
                        {ftdiRequest::kFlowControl, 0},
                        {ftdiRequest::kReset, 2}, // purge RX
                    }));
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3].index & 0xff00, 0x0100); // RTS/CTS

    // Bad arguments are turned down before anything is sent, so the chip's count stays at five.
    EXPECT_EQ(device->setLatencyTimer(0), FT_INVALID_PARAMETER);
    EXPECT_EQ(device->setUsbParameters(16, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(device->setFlowControl(0x0800, 0, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(chip.vendorRequests().size(), 5u);
}

TEST_F(UsbBackendTest, LoopbackComesBackWithoutStatusBytes) {
    FakeFtdiChip &chip = bus.addChip();
    chip.setLoopback(true);
    openChip();

    struct Case {
        std::size_t bytes;
        std::uint32_t inTransfer;
    };
    // The longest goes in more requests than are in flight at once.
    for (const Case &c :
         {Case{5, 0}, Case{5000, 0}, Case{5000, 512}, Case{100000, 4096}, Case{300001, 0}}) {
        SCOPED_TRACE(c.bytes);
        // The request size changes on an open device between rounds, and the data must come
        // through whole each time.
        ASSERT_EQ(device->setUsbParameters(c.inTransfer, 0), FT_OK);
        // Seeding with the length gives 5, 136, 160 and 225, so leftovers from a round of another
        // length do not pass for this round's bytes.
        std::vector<std::uint8_t> sent = pattern(c.bytes, static_cast<std::uint8_t>(c.bytes));
        // The write ends before the first read, so everything echoed until then has to wait in the
        // backend or the chip.
        ASSERT_EQ(writeAll(*device, sent), FT_OK);
        EXPECT_EQ(receive(*device, sent.size()), sent);
    }
}

// A board that takes no data holds a write until it does, its writer stops it, or the chip
// closes; neither leaves a request behind.
TEST_F(UsbBackendTest, AWriteTheBoardDoesNotTakeEndsOnItsStopOrAClose) {
    FakeFtdiChip &chip = bus.addChip();
    openChip();
    const std::vector<std::uint8_t> sent = pattern(200000);
    auto writeOnThread = [&](const std::atomic<bool> *stop, std::uint32_t &written) {
        // `stop` is copied because the parameter is gone when the outer lambda returns, while the
        // task still runs. `written` refers to the caller's variable, which must outlive the
        // future.
        return std::async(std::launch::async, [&, stop] {
            return device->write(sent.data(), static_cast<std::uint32_t>(sent.size()), written,
                                 stop);
        });
    };

    chip.setTakingOut(false);
    std::atomic<bool> stop{false};
    // Starts at 1, so that the 0 expected below must have been stored by the write.
    std::uint32_t written = 1;
    auto stopped = writeOnThread(&stop, written);
    // Running into the timeout is the wanted result: it shows that the write is being held.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    stop = true;
    ASSERT_EQ(stopped.wait_for(kWaitLimit), std::future_status::ready);
    // A stop is no error: the write reports FT_OK with nothing written.
    EXPECT_EQ(stopped.get(), FT_OK);
    EXPECT_EQ(written, 0u);

    // Taken again: a write goes whole and in order, after nothing of the stopped one.
    std::uint32_t whole = 0;
    auto resumed = writeOnThread(nullptr, whole);
    // Gives the write time to start while the board still refuses data.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    chip.setTakingOut(true);
    ASSERT_EQ(resumed.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_EQ(resumed.get(), FT_OK);
    EXPECT_EQ(whole, sent.size());
    // Bytes left from the stopped write would stand in front and make this longer than `sent`.
    EXPECT_EQ(chip.takeWritten(), sent);

    chip.setTakingOut(false);
    std::uint32_t cut = 1;
    auto closed = writeOnThread(nullptr, cut);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Closes from this thread while the other is inside write(); with no stop flag given, only the
    // close can end it.
    EXPECT_EQ(device->close(), FT_OK);
    ASSERT_EQ(closed.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_NE(closed.get(), FT_OK);
    EXPECT_EQ(cut, 0u);
    // Leaves TearDown no device to close again.
    device.reset();
}

TEST_F(UsbBackendTest, FullQueueHoldsTheChipBackWithoutLosingAByte) {
    constexpr std::size_t kQueue = 4096;
    FakeFtdiChip &chip = bus.addChip();
    UsbBackendOptions options;
    options.receiveQueueBytes = kQueue;
    openChip(options);
    std::vector<std::uint8_t> sent = pattern(20000);
    chip.send(sent);

    ASSERT_TRUE(chip.waitForHostToStopReading());
    // The last answer may still be on its way into the queue.
    std::uint32_t rx = 0, tx = 0, events = 0;
    FT_STATUS status = FT_OK;
    // Bytes between the chip and the queue are counted on neither side, so the sum stays below
    // 20000 until they land.
    waitUntil([&] {
        status = device->getStatus(rx, tx, events);
        return status != FT_OK || rx + chip.heldForHost() >= sent.size();
    });
    ASSERT_EQ(status, FT_OK);
    EXPECT_EQ(rx + chip.heldForHost(), sent.size());
    EXPECT_LE(rx, kQueue);
    // Less than one packet of room is left in the queue.
    EXPECT_GT(rx, kQueue - FakeFtdiChip::kPacketSize); // stopped only when nothing more fits

    // Reading makes room again, and the backend must then fetch the rest by itself.
    EXPECT_EQ(receive(*device, sent.size()), sent);
}

// A board streaming at full rate through the largest requests: the queue fills and drains many
// times over and wraps around at every offset, and still nothing is lost, doubled or reordered.
TEST_F(UsbBackendTest, LongStreamThroughLargeRequestsArrivesWholeAndInOrder) {
    constexpr std::size_t kStream = 3 * 1024 * 1024 + 123;
    FakeFtdiChip &chip = bus.addChip();
    UsbBackendOptions options;
    // The stream is twelve times this size plus 39 bytes, and the odd 7 keeps the wrap from
    // falling on a packet boundary each time.
    options.receiveQueueBytes = 256 * 1024 + 7;
    openChip(options);
    ASSERT_EQ(device->setUsbParameters(64 * 1024, 0), FT_OK);
    const std::vector<std::uint8_t> sent = pattern(kStream);
    // `next` lives in the callback and remembers how far the stream has come; once `sent` is used
    // up the callback returns 0.
    chip.setStream([&, next = std::size_t{0}](std::uint8_t *out, std::size_t max) mutable {
        const std::size_t n = std::min(max, sent.size() - next);
        std::copy_n(sent.begin() + static_cast<std::ptrdiff_t>(next), n, out);
        next += n;
        return n;
    });
    const std::vector<std::uint8_t> received = receive(*device, sent.size());
    // The callback refers to the local `sent`, so it must be gone before this test returns.
    chip.setStream({});
    // Must hold before std::mismatch, which walks `sent` for as many bytes as were received.
    ASSERT_EQ(received.size(), sent.size());
    const auto wrong = std::mismatch(received.begin(), received.end(), sent.begin());
    EXPECT_TRUE(wrong.first == received.end())
        << "first wrong byte at " << (wrong.first - received.begin());
}

TEST_F(UsbBackendTest, PurgeDropsWhatWasQueuedAndHeldButNotWhatComesAfter) {
    FakeFtdiChip &chip = bus.addChip();
    UsbBackendOptions options;
    options.receiveQueueBytes = 4096;
    openChip(options);
    chip.send(pattern(20000));
    ASSERT_TRUE(chip.waitForHostToStopReading());

    // Has to empty both places: the backend's full queue and what the chip still holds.
    ASSERT_EQ(device->purge(FT_PURGE_RX), FT_OK);
    std::uint32_t rx = 1, tx = 0, events = 0;
    ASSERT_EQ(device->getStatus(rx, tx, events), FT_OK);
    EXPECT_EQ(rx, 0u);
    EXPECT_EQ(chip.heldForHost(), 0u);

    // Another seed, so that old bytes surviving the purge cannot pass for new ones.
    std::vector<std::uint8_t> after = pattern(300, 99);
    chip.send(after);
    EXPECT_EQ(receive(*device, after.size()), after);
}

TEST_F(UsbBackendTest, HungChipReportsNothingQueuedAndStillPurgesAndCloses) {
    FakeFtdiChip &chip = bus.addChip();
    // Hung before it is opened, so opening has to work on such a chip too.
    chip.setHung(true);
    chip.send(pattern(100));
    openChip();

    // Repeated polls also catch a failure or stray bytes that turn up only after a while.
    for (int i = 0; i < 20; ++i) {
        std::uint32_t rx = 1, tx = 1, events = 1;
        ASSERT_EQ(device->getStatus(rx, tx, events), FT_OK);
        EXPECT_EQ(rx, 0u);
    }
    EXPECT_EQ(device->purge(FT_PURGE_RX), FT_OK);
    EXPECT_EQ(device->close(), FT_OK);
}

TEST_F(UsbBackendTest, UnplugEndsTheDataAfterWhatTheChipDeliveredAndCloseStillReleases) {
    FakeFtdiChip &chip = bus.addChip();
    chip.setLoopback(true);
    openChip();
    std::vector<std::uint8_t> sent = pattern(700);
    ASSERT_EQ(writeAll(*device, sent), FT_OK);
    ASSERT_EQ(receive(*device, sent.size()), sent);

    // Taken in by the host before the cable goes, read by the application after.
    sent = pattern(5000, 9);
    chip.send(sent);
    ASSERT_TRUE(waitUntil([&] { return chip.heldForHost() == 0; }));
    chip.unplug();
    // An empty write reads nothing, and fails once the backend has seen the unplug.
    std::uint8_t byte = 0;
    std::uint32_t count = 0;
    // Makes sure the reads below start after the unplug was noticed, which is the case under test:
    // queued bytes stay readable although writes already fail.
    waitUntil([&] { return device->write(&byte, 0, count) != FT_OK; });
    EXPECT_EQ(receive(*device, sent.size()), sent);

    std::uint32_t rx = 0, tx = 0, events = 0;
    // The queue is drained now, so the status call has nothing left to deliver and must start
    // failing, and keep failing.
    waitUntil([&] { return device->getStatus(rx, tx, events) != FT_OK; });
    EXPECT_NE(device->getStatus(rx, tx, events), FT_OK);
    EXPECT_NE(device->read(&byte, 1, count), FT_OK);
    EXPECT_NE(device->write(&byte, 1, count), FT_OK);
    EXPECT_NE(device->setBitMode(0xff, FT_BITMODE_SYNC_FIFO), FT_OK);
    EXPECT_EQ(device->close(), FT_OK);
}

TEST(ModemStatusTest, StripsTwoBytesAtTheStartOfEveryPacket) {
    struct Case {
        std::size_t length;
        std::size_t expected;
    };
    // Packets of 8: full packets carry 6 data bytes.
    for (const Case &c :
         {Case{0, 0}, Case{2, 0}, Case{5, 3}, Case{8, 6}, Case{13, 9}, Case{10, 6}, Case{24, 18}}) {
        SCOPED_TRACE(c.length);
        std::vector<std::uint8_t> data(c.length);
        std::vector<std::uint8_t> expected;
        for (std::size_t i = 0; i < c.length; ++i) {
            // Bytes 0, 1, 8, 9 and so on are status. A length of 13 is one full packet and 5 bytes
            // more, so 6 + 3 = 9 remain; a length of 10 ends in a bare status pair and keeps 6.
            bool status = i % 8 < 2;
            data[i] = status ? 0xee : static_cast<std::uint8_t>(i);
            if (!status)
                expected.push_back(static_cast<std::uint8_t>(i));
        }
        // Works in place: the kept bytes move to the front of the buffer, and the packet size
        // passed in includes the two status bytes.
        std::size_t kept = usb::stripModemStatus(data.data(), data.size(), 8);
        ASSERT_EQ(kept, c.expected);
        EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + kept), expected);
    }
}

} // namespace
} // namespace kdr740::device
