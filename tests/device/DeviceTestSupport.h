// Shared pieces of the device tests: a fixture that lists only virtual boards.
#pragma once

#include "TestPeer.h"
#include "Wait.h"
#include "d2xx.h"
#include "virtual/VirtualBoards.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kdr740::device::test {

using kdr740::testing::waitUntil;

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<VirtualBoard> addBoard(const std::string &serial,
                                           const std::string &peer = "loopback");
    FT_HANDLE open(const std::string &serial);
    // Polls like the application does until `count` bytes have been read.
    Bytes readExactly(FT_HANDLE handle, std::size_t count);
    FT_STATUS write(FT_HANDLE handle, Bytes bytes);
};

} // namespace kdr740::device::test
