// What the application relies on from every open device, checked with one test body on each
// backend: a loopback virtual board, and the emulated FT232H served to the real libusb and
// libftdi code. A new backend joins the contract by adding a board type to the list below.
#include "FakeFtdi.h"
#include "Wait.h"

#include "Backend.h"
#include "usb/UsbBackend.h"
#include "virtual/VirtualBackend.h"
#include "virtual/VirtualBoards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace kdr740::device {
namespace {

using kdr740::testing::kWaitLimit;
using kdr740::testing::waitUntil;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t count, std::uint8_t seed = 3) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 251);
    return bytes;
}

// Opens the one device `backend` lists.
std::unique_ptr<Device> openOnly(Backend &backend) {
    std::vector<DeviceInfo> infos;
    EXPECT_EQ(backend.list(infos), FT_OK);
    EXPECT_EQ(infos.size(), 1u);
    if (infos.size() != 1)
        return nullptr;
    FT_STATUS status = FT_OTHER_ERROR;
    std::unique_ptr<Device> device = backend.open(infos[0], status);
    EXPECT_EQ(status, FT_OK);
    return device;
}

// A loopback virtual board; cut off by a hang-up.
class LoopbackBoard {
public:
    LoopbackBoard() {
        VirtualBoards::clear();
        board_ = VirtualBoards::add({.serial = "CONTRACT"});
        backend_ = makeVirtualBackend();
        device_ = openOnly(*backend_);
    }
    ~LoopbackBoard() {
        if (device_)
            device_->close();
        VirtualBoards::clear();
    }
    Device *device() const { return device_.get(); }
    void send(const Bytes &bytes) { board_->send(bytes); }
    void cutOff() { board_->hangUp(); }

private:
    std::shared_ptr<VirtualBoard> board_;
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<Device> device_;
};

// The emulated FT232H in loopback; cut off by an unplug.
class EmulatedChip {
public:
    EmulatedChip() {
        chip_.setLoopback(true);
        backend_ = makeUsbBackend();
        if (backend_)
            device_ = openOnly(*backend_);
    }
    // The device and the libusb context go before the emulated bus.
    ~EmulatedChip() {
        if (device_)
            device_->close();
        device_.reset();
        backend_.reset();
    }
    Device *device() const { return device_.get(); }
    void send(const Bytes &bytes) { chip_.send(bytes); }
    void cutOff() { chip_.unplug(); }

private:
    testing::FakeUsbBus bus_;
    testing::FakeFtdiChip &chip_ = bus_.addChip();
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<Device> device_;
};

template <typename Board> class DeviceContractTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(board.device(), nullptr); }

    Device &device() { return *board.device(); }

    std::uint32_t queued() {
        std::uint32_t rx = 0, tx = 0, events = 0;
        EXPECT_EQ(device().getStatus(rx, tx, events), FT_OK);
        return rx;
    }

    // Polls until at least `count` bytes are queued on the host's side.
    bool waitQueued(std::size_t count) {
        return waitUntil([&] { return queued() >= count; });
    }

    // Polls and reads as the receive worker does, until `count` bytes came or a call failed.
    Bytes receive(std::size_t count) {
        Bytes received;
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::uint32_t rx = 0, tx = 0, events = 0;
            if (device().getStatus(rx, tx, events) != FT_OK)
                break;
            if (rx == 0)
                continue;
            Bytes chunk(rx);
            std::uint32_t got = 0;
            if (device().read(chunk.data(), rx, got) != FT_OK)
                break;
            received.insert(received.end(), chunk.begin(), chunk.begin() + got);
        }
        return received;
    }

    FT_STATUS writeAll(const Bytes &bytes) {
        std::uint32_t written = 0;
        const FT_STATUS status =
            device().write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), written);
        return status == FT_OK && written == bytes.size() ? FT_OK : FT_IO_ERROR;
    }

    Board board;
};

using Boards = ::testing::Types<LoopbackBoard, EmulatedChip>;

class BoardNames {
public:
    template <typename Board> static std::string GetName(int) {
        return std::is_same_v<Board, LoopbackBoard> ? "VirtualLoopback" : "EmulatedFt232h";
    }
};

TYPED_TEST_SUITE(DeviceContractTest, Boards, BoardNames);

// The worker reads what the status query reported: every read gives all it asked for in one
// call, never part of it, and takes nothing beyond it.
TYPED_TEST(DeviceContractTest, ReadOfAtMostWhatIsQueuedGivesAllOfItInOneCall) {
    const Bytes sent = pattern(3000);
    this->board.send(sent);
    ASSERT_TRUE(this->waitQueued(sent.size()));
    ASSERT_EQ(this->queued(), sent.size());

    Bytes read(sent.size());
    std::size_t at = 0;
    for (const std::uint32_t ask : {1u, 1000u, 1999u}) {
        SCOPED_TRACE(ask);
        std::uint32_t got = 0;
        ASSERT_EQ(this->device().read(read.data() + at, ask, got), FT_OK);
        ASSERT_EQ(got, ask);
        at += got;
        EXPECT_EQ(this->queued(), sent.size() - at);
    }
    EXPECT_EQ(read, sent);
}

// With nothing queued the status query comes back, with nothing, however often it is asked:
// the worker polls without pause and must not stall on an idle board.
TYPED_TEST(DeviceContractTest, StatusWaitIsBounded) {
    auto polls = std::async(std::launch::async, [this] {
        int empty = 0;
        for (int i = 0; i < 5; ++i) {
            std::uint32_t rx = 1, tx = 1, events = 1;
            if (this->device().getStatus(rx, tx, events) == FT_OK && rx == 0)
                ++empty;
        }
        return empty;
    });
    ASSERT_EQ(polls.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_EQ(polls.get(), 5);
}

// A hang-up (virtual) or an unplug (emulated) ends the data: what arrived before is read
// first, then status and read fail; writes fail once the end is seen, and close still
// releases the device.
TYPED_TEST(DeviceContractTest, AfterTheLinkIsCutQueuedDataComesFirstThenTheFailure) {
    const Bytes sent = pattern(5000, 9);
    this->board.send(sent);
    ASSERT_TRUE(this->waitQueued(sent.size()));
    this->board.cutOff();
    std::uint8_t byte = 0;
    std::uint32_t count = 0;
    EXPECT_TRUE(waitUntil([&] { return this->device().write(&byte, 1, count) != FT_OK; }));

    EXPECT_EQ(this->receive(sent.size()), sent);
    std::uint32_t rx = 0, tx = 0, events = 0;
    EXPECT_NE(this->device().getStatus(rx, tx, events), FT_OK);
    EXPECT_NE(this->device().read(&byte, 1, count), FT_OK);
    EXPECT_NE(this->device().write(&byte, 1, count), FT_OK);
    EXPECT_EQ(this->device().close(), FT_OK);
}

TYPED_TEST(DeviceContractTest, PurgeEmptiesTheReceiveSideButNotWhatComesAfter) {
    this->board.send(pattern(2000));
    ASSERT_TRUE(this->waitQueued(2000));
    ASSERT_EQ(this->device().purge(FT_PURGE_RX), FT_OK);
    EXPECT_EQ(this->queued(), 0u);

    const Bytes after = pattern(300, 99);
    this->board.send(after);
    EXPECT_EQ(this->receive(after.size()), after);
}

// FIFO SND writes on the UI thread while the worker polls and reads the same device.
TYPED_TEST(DeviceContractTest, WriteWhileAnotherThreadPollsAndReads) {
    constexpr std::size_t kBlocks = 40;
    constexpr std::size_t kBlockBytes = 3000;
    const Bytes sent = pattern(kBlocks * kBlockBytes);

    std::atomic<bool> writesOk = true;
    std::thread writer([&] {
        for (std::size_t i = 0; i < kBlocks; ++i) {
            const Bytes block(sent.begin() + static_cast<std::ptrdiff_t>(i * kBlockBytes),
                              sent.begin() + static_cast<std::ptrdiff_t>((i + 1) * kBlockBytes));
            if (this->writeAll(block) != FT_OK)
                writesOk = false;
        }
    });
    const Bytes received = this->receive(sent.size());
    writer.join();

    EXPECT_TRUE(writesOk);
    EXPECT_EQ(received, sent);
}

} // namespace
} // namespace kdr740::device
