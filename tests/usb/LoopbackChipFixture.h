// One emulated FT232H in loopback, the only chip the device list sees.
#pragma once

#include "FakeFtdi.h"

#include "DeviceList.h"
#include "usb/UsbBackend.h"

#include <gtest/gtest.h>

namespace kdr740::device {

class LoopbackChipFixture : public ::testing::Test {
protected:
    void SetUp() override {
        chip.setLoopback(true);
        std::vector<std::unique_ptr<Backend>> backends;
        backends.push_back(makeUsbBackend());
        ASSERT_TRUE(backends.back());
        DeviceList::instance().resetForTests(std::move(backends));
    }
    // Every handle is closed and the libusb context gone before the fake bus goes.
    void TearDown() override { DeviceList::instance().resetForTests({}); }

    testing::FakeUsbBus bus;
    testing::FakeFtdiChip &chip = bus.addChip();
};

} // namespace kdr740::device
