/*
 * Gives each device test a fresh set of virtual boards. The device list and the board registry are
 * shared by the whole process, so SetUp replaces the backends and empties the registry, and
 * TearDown closes and empties again. Between the two, the helpers add a board, open it by serial
 * and move bytes through the FT_ functions, recording test failures themselves.
 */
#include "DeviceTestSupport.h"

#include "DeviceList.h"
#include "virtual/VirtualBackend.h"

#include <cstdlib>
#include <thread>

namespace kdr740::device::test {

void DeviceTest::SetUp() {
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(makeVirtualBackend());
    DeviceList::instance().resetForTests(std::move(backends));
    VirtualBoards::clear();
}

void DeviceTest::TearDown() {
    // Tests may leave handles open, so devices are closed before their boards are dropped.
    DeviceList::instance().closeAll();
    VirtualBoards::clear();
}

std::shared_ptr<VirtualBoard> DeviceTest::addBoard(const std::string &serial,
                                                   const std::string &peer) {
    VirtualBoardConfig config;
    config.serial = serial;
    config.peer = peer;
    return VirtualBoards::add(config);
}

FT_HANDLE DeviceTest::open(const std::string &serial) {
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(FT_OpenEx(serial.c_str(), FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK) << serial;
    // 0 names no device; handed out by mistake it would work here and fail only in the window.
    EXPECT_NE(handle, nullptr) << serial << " opened under the handle 0";
    return handle;
}

Bytes DeviceTest::readExactly(FT_HANDLE handle, std::size_t count) {
    Bytes got;
    const bool done = waitUntil([&] {
        std::uint32_t rx = 0, tx = 0, events = 0;
        // A failing call ends the wait as if done, so the shortfall shows in the returned bytes
        // rather than as a timeout.
        if (FT_GetStatus(handle, &rx, &tx, &events) != FT_OK)
            return true;
        // Never asks beyond the goal: with 7 of 10 bytes read and 5 queued, it takes 3.
        rx = std::min<std::uint32_t>(rx, static_cast<std::uint32_t>(count - got.size()));
        Bytes chunk(rx);
        std::uint32_t read = 0;
        if (rx > 0 && FT_Read(handle, chunk.data(), rx, &read) != FT_OK)
            return true;
        got.insert(got.end(), chunk.begin(), chunk.begin() + read);
        return got.size() == count;
    });
    EXPECT_TRUE(done) << "timed out with " << got.size() << " of " << count << " bytes";
    return got;
}

FT_STATUS DeviceTest::write(FT_HANDLE handle, Bytes bytes) {
    std::uint32_t written = 0;
    const FT_STATUS status =
        FT_Write(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
    if (status == FT_OK) {
        EXPECT_EQ(written, bytes.size());
    }
    return status;
}

} // namespace kdr740::device::test
