// The device function table over a real-libusb chip: what the application sees.
#include "LoopbackChipFixture.h"

#include "d2xx.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kdr740::device {
namespace {

using D2xxUsbTest = LoopbackChipFixture;

// The details come back without a handle, since nothing has opened the chip at that point.
TEST_F(D2xxUsbTest, ListsTheChipAndOpensItOnlyByItsExactSerial) {
    std::uint32_t count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    ASSERT_EQ(count, 1u);
    std::uint32_t flags = 0, type = 0, id = 0, location = 0;
    char serial[FT_SERIAL_NUMBER_SIZE] = {};
    char description[FT_DESCRIPTION_SIZE] = {};
    FT_HANDLE listed = nullptr;
    ASSERT_EQ(
        FT_GetDeviceInfoDetail(0, &flags, &type, &id, &location, serial, description, &listed),
        FT_OK);
    // Vendor in the high half, product in the low half: 0x0403 and 0x6014.
    EXPECT_EQ(id, 0x04036014u);
    EXPECT_STREQ(serial, "FT7KDR01");
    EXPECT_STREQ(description, "KDR-740 FIFO");
    EXPECT_EQ(listed, nullptr);

    // Empty, one character short, one too long, and the right letters in the wrong case, so
    // neither a prefix match nor a case-blind match would pass.
    for (const char *wrong : {"", "FT7KDR0", "FT7KDR012", "ft7kdr01"}) {
        SCOPED_TRACE(wrong);
        FT_HANDLE handle = nullptr;
        EXPECT_NE(FT_OpenEx(wrong, FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    }
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_OpenEx("FT7KDR01", FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(FT_Close(handle), FT_OK);
}

TEST_F(D2xxUsbTest, ConfiguresAndLoopsDataBackThroughTheFunctionTable) {
    std::uint32_t count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_OpenEx("FT7KDR01", FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(FT_SetBitMode(handle, 0xff, FT_BITMODE_RESET), FT_OK);
    EXPECT_EQ(FT_SetBitMode(handle, 0xff, FT_BITMODE_SYNC_FIFO), FT_OK);
    EXPECT_EQ(FT_SetLatencyTimer(handle, 2), FT_OK);
    EXPECT_EQ(FT_SetUSBParameters(handle, 65536, 65536), FT_OK);
    EXPECT_EQ(FT_SetFlowControl(handle, FT_FLOW_RTS_CTS, 0, 0), FT_OK);
    // The purge has to come before the write, because it discards received data and the looped
    // bytes come back as received data.
    EXPECT_EQ(FT_Purge(handle, FT_PURGE_RX), FT_OK);

    char message[] = "KDR-740 loop";
    std::uint32_t written = 0;
    // The terminating zero is sent too: 12 characters and the zero make 13 bytes.
    ASSERT_EQ(FT_Write(handle, message, sizeof message, &written), FT_OK);
    EXPECT_EQ(written, sizeof message);

    std::uint32_t rx = 0, tx = 0, events = 0;
    // The bytes come back some time after the write returns, so the status is polled. The bound of
    // 100000 turns lost data into a failure instead of a hang.
    for (int polls = 0; rx < sizeof message && polls < 100000; ++polls)
        ASSERT_EQ(FT_GetStatus(handle, &rx, &tx, &events), FT_OK);
    // Must hold before the read below, which asks for rx bytes into a buffer of exactly this size.
    ASSERT_EQ(rx, sizeof message);
    char back[sizeof message] = {};
    std::uint32_t got = 0;
    ASSERT_EQ(FT_Read(handle, back, rx, &got), FT_OK);
    EXPECT_EQ(got, sizeof message);
    EXPECT_EQ(std::memcmp(back, message, sizeof message), 0);
    EXPECT_EQ(FT_Close(handle), FT_OK);
}

} // namespace
} // namespace kdr740::device
