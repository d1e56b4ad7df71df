// Boards from KDR740_VIRTUAL_DEVICES. Its own process: the variable is read only once.
#include "DeviceList.h"
#include "d2xx.h"
#include "virtual/VirtualBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kdr740::device {
namespace {

TEST(VirtualBoardsEnvironment, IsReadOnceOnFirstUseAndBadEntriesAreReported) {
    // ENV4 and ENV5 carry terminal escapes, which must never reach the terminal as such.
    ASSERT_EQ(::setenv("KDR740_VIRTUAL_DEVICES",
                       "ENV1,desc=From the environment;ENV2,peer=tcp:10.1.2.3:80;ENV3,"
                       "fail=FT_OpenEx;ENV4,peer=unix:/nonexistent/\x1b[31mred;"
                       "ENV5,peer=tcp:\x1b[2J\a:80",
                       1),
              0);
    // The variable has to be set before the first listing, because later changes to it have no
    // effect.
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(makeVirtualBackend());
    DeviceList::instance().resetForTests(std::move(backends));

    ::testing::internal::CaptureStderr();
    std::uint32_t count = 0;
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    std::string stderrText = ::testing::internal::GetCapturedStderr();
    // Of the five entries ENV1, ENV3 and ENV4 are listed. ENV2 and ENV5 are dropped for their
    // peers, and one bad entry does not spoil the rest.
    EXPECT_EQ(count, 3u);
    EXPECT_NE(stderrText.find("KDR740_VIRTUAL_DEVICES"), std::string::npos) << stderrText;
    EXPECT_NE(stderrText.find("ENV2,peer=tcp:10.1.2.3:80"), std::string::npos) << stderrText;

    char serial[FT_SERIAL_NUMBER_SIZE];
    char description[FT_DESCRIPTION_SIZE];
    ASSERT_EQ(
        FT_GetDeviceInfoDetail(0, nullptr, nullptr, nullptr, nullptr, serial, description, nullptr),
        FT_OK);
    EXPECT_STREQ(serial, "ENV1");
    EXPECT_STREQ(description, "From the environment");

    FT_HANDLE handle = nullptr;
    EXPECT_NE(FT_OpenEx("ENV3", FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    ::testing::internal::CaptureStderr();
    // A socket path that does not exist is no reason to reject the entry. It only fails here, when
    // the connection is tried.
    EXPECT_NE(FT_OpenEx("ENV4", FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    const std::string openText = ::testing::internal::GetCapturedStderr();
    // The escape byte is replaced by '?', while the printable rest of the sequence stays readable.
    EXPECT_NE(openText.find("ENV4: unix:/nonexistent/?[31mred: connect"), std::string::npos)
        << openText;
    stderrText += openText;
    // Covers both captured texts. The cast matters: as a signed char, a byte from 0x80 up would be
    // negative and wrongly count as a control character.
    for (const char c : stderrText) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7f)) << int(byte) << stderrText;
    }
    ASSERT_EQ(FT_OpenEx("ENV1", FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    EXPECT_NE(handle, nullptr);

    ::unsetenv("KDR740_VIRTUAL_DEVICES");
    // The variable is gone, yet the count stays at three, so the entries were kept from the first
    // read.
    ASSERT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    EXPECT_EQ(count, 3u);
    // Left open on purpose: the exit closes it.
}

} // namespace
} // namespace kdr740::device
