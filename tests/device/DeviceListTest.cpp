// Listing, opening by serial and handle bookkeeping, through the function table.
#include "DeviceList.h"
#include "DeviceTestSupport.h"

#include <cstring>

namespace kdr740::device::test {
namespace {

using DeviceListTest = DeviceTest;

// The defaults are chosen to look wrong: a status other than FT_OK and a handle that is not null.
// A test that expects FT_OK or a null handle therefore passes only if the call really wrote that
// value.
struct Detail {
    FT_STATUS status = FT_OTHER_ERROR;
    std::uint32_t id = 0;
    std::string serial;
    std::string description;
    FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(0x5a5a);
    bool serialTerminated = false;
    bool descriptionTerminated = false;
};

// Buffers are prefilled so a missing terminator or an overrun shows.
Detail detail(std::uint32_t index) {
    Detail d;
    // The four extra bytes lie beyond the size the interface allows for, so an overrun lands in
    // memory this function owns and can be checked afterwards.
    char serial[FT_SERIAL_NUMBER_SIZE + 4];
    char description[FT_DESCRIPTION_SIZE + 4];
    std::memset(serial, 'x', sizeof serial);
    std::memset(description, 'x', sizeof description);
    std::uint32_t flags = 0, type = 0, locId = 0;
    d.status =
        FT_GetDeviceInfoDetail(index, &flags, &type, &d.id, &locId, serial, description, &d.handle);
    // The search stops at the nominal size, so a terminator written into the extra bytes does not
    // count. memchr is used because strlen would run on if no zero had been written.
    d.serialTerminated = std::memchr(serial, '\0', FT_SERIAL_NUMBER_SIZE) != nullptr;
    d.descriptionTerminated = std::memchr(description, '\0', FT_DESCRIPTION_SIZE) != nullptr;
    // The text is copied only once a terminator is known to exist, since building a string from an
    // unterminated array would read past its end. If the call leaves the buffers alone, the 'x'
    // fill holds no zero and both strings stay empty.
    if (d.serialTerminated)
        d.serial = serial;
    if (d.descriptionTerminated)
        d.description = description;
    // The index equals the nominal size, so this looks at the first byte past it, which must still
    // hold the fill.
    EXPECT_EQ(serial[FT_SERIAL_NUMBER_SIZE], 'x') << "serial buffer overrun";
    EXPECT_EQ(description[FT_DESCRIPTION_SIZE], 'x') << "description buffer overrun";
    return d;
}

// Callers need the side effect as much as the number: detail() answers from the snapshot that the
// latest listing took, so a board added since then is out of its reach. The check is EXPECT
// because ASSERT cannot be used in a function that returns a value.
std::uint32_t listCount() {
    std::uint32_t count = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_OK);
    return count;
}

TEST_F(DeviceListTest, DetailsComeFromTheSnapshotWithTruncatedTerminatedText) {
    VirtualBoardConfig shortText;
    shortText.serial = "KDR1";
    shortText.description = "Bench board";
    shortText.id = 0x04036010;
    VirtualBoardConfig longText;
    // Both texts are longer than their buffers, so they exercise the cut. This board sets no id,
    // and the value expected for it further down is therefore the default of the configuration.
    longText.serial = std::string(20, 'S');
    longText.description = std::string(80, 'D');
    VirtualBoards::add(shortText);
    VirtualBoards::add(longText);
    ASSERT_EQ(listCount(), 2u);

    const Detail first = detail(0);
    EXPECT_EQ(first.status, FT_OK);
    EXPECT_EQ(first.serial, "KDR1");
    EXPECT_EQ(first.description, "Bench board");
    EXPECT_EQ(first.id, 0x04036010u);
    EXPECT_EQ(first.handle, nullptr);

    const Detail second = detail(1);
    EXPECT_EQ(second.status, FT_OK);
    // One place of the buffer goes to the terminator, so the longest text that fits is the size
    // minus one.
    EXPECT_EQ(second.serial, std::string(FT_SERIAL_NUMBER_SIZE - 1, 'S'));
    EXPECT_EQ(second.description, std::string(FT_DESCRIPTION_SIZE - 1, 'D'));
    EXPECT_EQ(second.id, 0x04036014u);

    // A board added later only shows after listing again.
    addBoard("LATE");
    // Index 2 is the first one past the two-entry snapshot, and it fails although the third board
    // already exists.
    EXPECT_NE(detail(2).status, FT_OK);
    EXPECT_EQ(listCount(), 3u);
    EXPECT_EQ(detail(2).serial, "LATE");
}

TEST_F(DeviceListTest, DetailReportsTheHandleOfAChipOpenHere) {
    addBoard("A");
    addBoard("B");
    // Only the second board is opened, so a handle reported for the wrong index, or for both,
    // would show.
    const FT_HANDLE b = open("B");
    ASSERT_EQ(listCount(), 2u);
    EXPECT_EQ(detail(0).handle, nullptr);
    EXPECT_EQ(detail(1).handle, b);
    ASSERT_EQ(FT_Close(b), FT_OK);
    // No new listing is taken between the close and this call. The handle thus has to reflect the
    // state at the time of the call, while serials and descriptions stay as they were listed.
    EXPECT_EQ(detail(1).handle, nullptr);
}

TEST_F(DeviceListTest, NullOutputsAreSkippedAndMissingOnesRejected) {
    addBoard("A");
    ASSERT_EQ(listCount(), 1u);
    // Each output of this call is optional, so asking for nothing at all still succeeds. The calls
    // below differ: without their output pointer the caller could not learn the count, the handle
    // or the number of bytes.
    EXPECT_EQ(
        FT_GetDeviceInfoDetail(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        FT_OK);
    EXPECT_NE(FT_CreateDeviceInfoList(nullptr), FT_OK);
    EXPECT_NE(FT_OpenEx("A", FT_OPEN_BY_SERIAL_NUMBER, nullptr), FT_OK);
    EXPECT_NE(FT_OpenEx(nullptr, FT_OPEN_BY_SERIAL_NUMBER, nullptr), FT_OK);
    // The device is properly open from here on, which leaves the null pointer as the reason for
    // each failure below.
    const FT_HANDLE h = open("A");
    std::uint32_t value = 0;
    std::uint8_t byte = 0;
    EXPECT_NE(FT_GetStatus(h, nullptr, &value, &value), FT_OK);
    EXPECT_NE(FT_Read(h, &byte, 1, nullptr), FT_OK);
    EXPECT_NE(FT_Read(h, nullptr, 1, &value), FT_OK);
    EXPECT_NE(FT_Write(h, &byte, 1, nullptr), FT_OK);
    EXPECT_NE(FT_Write(h, nullptr, 1, &value), FT_OK);
}

TEST_F(DeviceListTest, OpensOnlyTheExactSerial) {
    // One row of the table: the serials to add, the text and flags passed to FT_OpenEx, and
    // whether the open should succeed.
    struct Case {
        std::vector<std::string> boards;
        std::string wanted;
        std::uint32_t flags;
        bool opens;
    };
    // The failing rows try near misses: "KDR" is a prefix of both serials, "KDR1 " has a trailing
    // space and "kdr1" differs in case. The row with 2 as its flags names a serial that exists and
    // must fail on the flags alone.
    const Case cases[] = {
        {{"KDR1", "KDR2"}, "KDR2", FT_OPEN_BY_SERIAL_NUMBER, true},
        {{"KDR1", "KDR2"}, "KDR", FT_OPEN_BY_SERIAL_NUMBER, false},
        {{"KDR1", "KDR2"}, "KDR1 ", FT_OPEN_BY_SERIAL_NUMBER, false},
        {{"KDR1", "KDR2"}, "kdr1", FT_OPEN_BY_SERIAL_NUMBER, false},
        {{"KDR1", "KDR2"}, "", FT_OPEN_BY_SERIAL_NUMBER, false},
        {{"KDR1", ""}, "", FT_OPEN_BY_SERIAL_NUMBER, true},
        {{"KDR1"}, "KDR1", 2, false},
        {{}, "KDR1", FT_OPEN_BY_SERIAL_NUMBER, false},
    };
    for (const Case &c : cases) {
        // The boards of the previous row have to go, or their serials could match in this one.
        VirtualBoards::clear();
        std::vector<std::shared_ptr<VirtualBoard>> boards;
        for (const std::string &serial : c.boards)
            boards.push_back(addBoard(serial));
        // A recognisable value that is neither null nor a handle from an open, so a failing call
        // that writes to its output is noticed.
        const FT_HANDLE untouched = reinterpret_cast<FT_HANDLE>(0x5a5a);
        FT_HANDLE handle = untouched;
        const FT_STATUS status = FT_OpenEx(c.wanted.c_str(), c.flags, &handle);
        SCOPED_TRACE("wanted \"" + c.wanted + "\"");
        EXPECT_EQ(status == FT_OK, c.opens);
        // The status alone would not reveal that the wrong board was opened. For "KDR2" the first
        // board must stay closed and the second must be open; in a failing row none may be open.
        for (const auto &board : boards)
            EXPECT_EQ(board->isOpen(), c.opens && board->config().serial == c.wanted);
        if (c.opens) {
            EXPECT_NE(handle, nullptr);
            EXPECT_EQ(FT_Close(handle), FT_OK);
        } else {
            EXPECT_EQ(handle, untouched);
        }
    }
}

TEST_F(DeviceListTest, AnOpenChipCannotBeOpenedTwiceAndHandlesAreNeverReused) {
    const auto board = addBoard("A");
    const FT_HANDLE first = open("A");
    FT_HANDLE again = nullptr;
    // The first handle is still open here, so the second open has to fail and leave its output
    // null.
    EXPECT_NE(FT_OpenEx("A", FT_OPEN_BY_SERIAL_NUMBER, &again), FT_OK);
    EXPECT_EQ(again, nullptr);
    ASSERT_EQ(FT_Close(first), FT_OK);
    const FT_HANDLE second = open("A");
    // The old value is kept on purpose. If it were handed out again, both variables would be equal
    // and the late close below would shut the new open.
    EXPECT_NE(second, first);
    EXPECT_TRUE(board->isOpen());
    EXPECT_NE(FT_Close(first), FT_OK) << "a stale handle must not close the new open";
    EXPECT_TRUE(board->isOpen());
}

TEST_F(DeviceListTest, InvalidHandlesFailEveryCallWithoutEffect) {
    const auto board = addBoard("A");
    // Opening, closing and opening again yields a handle that once named this very board while the
    // board is open under another one. A call that still honoured the old value would leave a
    // trace on the board.
    const FT_HANDLE stale = open("A");
    ASSERT_EQ(FT_Close(stale), FT_OK);
    const FT_HANDLE live = open("A");
    // Three waiting bytes make a stray read or purge visible in the queue count.
    board->send({1, 2, 3});
    // The log already holds entries from the opens and the close. Clearing it lets the empty check
    // after the loop cover the invalid calls alone.
    board->clearCalls();

    using Call = std::function<FT_STATUS(FT_HANDLE)>;
    std::uint8_t buffer[8] = {};
    std::uint32_t a = 0, b = 0, c = 0;
    const std::pair<const char *, Call> calls[] = {
        {"SetBitMode", [](FT_HANDLE h) { return FT_SetBitMode(h, 0, FT_BITMODE_SYNC_FIFO); }},
        {"SetLatencyTimer", [](FT_HANDLE h) { return FT_SetLatencyTimer(h, 2); }},
        {"SetUSBParameters", [](FT_HANDLE h) { return FT_SetUSBParameters(h, 65535, 4096); }},
        {"SetFlowControl",
         [](FT_HANDLE h) { return FT_SetFlowControl(h, FT_FLOW_RTS_CTS, 0x11, 0x13); }},
        {"Purge", [](FT_HANDLE h) { return FT_Purge(h, FT_PURGE_RX); }},
        {"GetStatus", [&](FT_HANDLE h) { return FT_GetStatus(h, &a, &b, &c); }},
        {"Read", [&](FT_HANDLE h) { return FT_Read(h, buffer, 1, &a); }},
        {"Write", [&](FT_HANDLE h) { return FT_Write(h, buffer, 1, &a); }},
        {"Close", [](FT_HANDLE h) { return FT_Close(h); }},
    };
    // Three ways to be invalid: null, a handle already closed, and a number made up here.
    const FT_HANDLE invalid[] = {nullptr, stale, reinterpret_cast<FT_HANDLE>(0xdead)};
    for (const FT_HANDLE handle : invalid) {
        for (const auto &[name, call] : calls)
            EXPECT_NE(call(handle), FT_OK) << name << " on " << handle;
    }
    // The return codes only show that the calls failed. These checks show that the board stayed
    // open, logged nothing, kept its three bytes and received no data.
    EXPECT_TRUE(board->isOpen());
    EXPECT_TRUE(board->calls().empty());
    EXPECT_EQ(board->queued(), 3u);
    EXPECT_TRUE(board->takeWritten().empty());
    EXPECT_EQ(FT_Close(live), FT_OK);
}

TEST_F(DeviceListTest, CallsAreLoggedInOrderWithExactText) {
    const auto board = addBoard("A");
    const FT_HANDLE h = open("A");
    std::uint32_t a = 0, b = 0, c = 0;
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(FT_SetBitMode(h, 0x00, FT_BITMODE_RESET), FT_OK);
    EXPECT_EQ(FT_SetBitMode(h, 0xff, FT_BITMODE_SYNC_FIFO), FT_OK);
    EXPECT_EQ(FT_SetLatencyTimer(h, 2), FT_OK);
    EXPECT_EQ(FT_SetUSBParameters(h, 65535, 4096), FT_OK);
    EXPECT_EQ(FT_SetFlowControl(h, FT_FLOW_RTS_CTS, 0x10, 0x13), FT_OK);
    EXPECT_EQ(FT_Purge(h, FT_PURGE_RX), FT_OK);
    EXPECT_EQ(FT_GetStatus(h, &a, &b, &c), FT_OK);
    EXPECT_EQ(FT_Write(h, bytes, 4, &a), FT_OK);
    EXPECT_EQ(FT_Read(h, bytes, 4, &a), FT_OK);
    EXPECT_EQ(FT_Close(h), FT_OK);
    // The whole list is compared, so an extra, absent or swapped entry fails. Masks, modes and
    // flow control values are logged in hex, sizes and the latency in decimal: mask 0xff with
    // FT_BITMODE_SYNC_FIFO becomes "FT_SetBitMode(0xff,0x40)". The successful FT_Read leaves no
    // entry either.
    const std::vector<std::string> expected = {
        "FT_OpenEx",
        "FT_SetBitMode(0x00,0x00)",
        "FT_SetBitMode(0xff,0x40)",
        "FT_SetLatencyTimer(2)",
        "FT_SetUSBParameters(65535,4096)",
        "FT_SetFlowControl(0x0100,0x10,0x13)",
        "FT_Purge(1)",
        "FT_Write(4)",
        "FT_Close",
    };
    EXPECT_EQ(board->calls(), expected);
    // Status polls stay out of the log, too frequent to keep; they are counted instead.
    EXPECT_EQ(board->statusPolls(), 1u);
}

TEST_F(DeviceListTest, CloseAllReleasesEveryDevice) {
    const auto a = addBoard("A");
    const auto b = addBoard("B");
    const FT_HANDLE ha = open("A");
    const FT_HANDLE hb = open("B");
    DeviceList::instance().closeAll();
    EXPECT_FALSE(a->isOpen());
    EXPECT_FALSE(b->isOpen());
    // The handles were released by closeAll(), so closing them again must fail like any stale
    // handle.
    EXPECT_NE(FT_Close(ha), FT_OK);
    EXPECT_NE(FT_Close(hb), FT_OK);
}

// Each device call, told to fail, fails alone; the others keep working.
TEST_F(DeviceListTest, FailingDeviceFunctionsFailAlone) {
    std::uint8_t buffer[4] = {};
    std::uint32_t a = 0, b = 0, c = 0;
    using Call = std::function<FT_STATUS(FT_HANDLE)>;
    // The names double as the keys for setFailing(), so they must match the function names
    // exactly, with the FT_ prefix.
    const std::pair<std::string, Call> calls[] = {
        {"FT_SetBitMode", [](FT_HANDLE h) { return FT_SetBitMode(h, 0, FT_BITMODE_SYNC_FIFO); }},
        {"FT_SetLatencyTimer", [](FT_HANDLE h) { return FT_SetLatencyTimer(h, 2); }},
        {"FT_SetUSBParameters", [](FT_HANDLE h) { return FT_SetUSBParameters(h, 65535, 4096); }},
        {"FT_SetFlowControl",
         [](FT_HANDLE h) { return FT_SetFlowControl(h, FT_FLOW_RTS_CTS, 0x11, 0x13); }},
        {"FT_Purge", [](FT_HANDLE h) { return FT_Purge(h, FT_PURGE_RX); }},
        {"FT_GetStatus", [&](FT_HANDLE h) { return FT_GetStatus(h, &a, &b, &c); }},
        {"FT_Write", [&](FT_HANDLE h) { return FT_Write(h, buffer, 4, &a); }},
        {"FT_Read", [&](FT_HANDLE h) { return FT_Read(h, buffer, 4, &a); }},
    };
    // Each round makes one function fail and then runs all eight, which gives 64 calls with 8
    // expected failures. In the round where FT_Write fails, FT_Read has no echo from a successful
    // write to fetch and must still return FT_OK.
    for (const auto &[failing, unused] : calls) {
        SCOPED_TRACE(failing);
        VirtualBoards::clear();
        addBoard("A")->setFailing(failing, true);
        const FT_HANDLE h = open("A");
        for (const auto &[name, call] : calls)
            EXPECT_EQ(call(h) == FT_OK, name != failing) << name;
        EXPECT_EQ(FT_Close(h), FT_OK);
    }
}

TEST_F(DeviceListTest, FailingCloseStillReleasesTheDevice) {
    const auto board = addBoard("A");
    board->setFailing("FT_Close", true);
    const FT_HANDLE h = open("A");
    // The failure is reported to the caller, yet the handle is gone and the board is free. A
    // caller must not retry the close, as the handle no longer names anything.
    EXPECT_NE(FT_Close(h), FT_OK);
    EXPECT_FALSE(board->isOpen());
    EXPECT_NE(FT_SetLatencyTimer(h, 2), FT_OK);
}

TEST_F(DeviceListTest, FailingListingDetailAndOpen) {
    const auto a = addBoard("A");
    const auto b = addBoard("B");

    // One failing board is enough to fail the whole listing, even though the other one is fine.
    b->setFailing("FT_CreateDeviceInfoList", true);
    std::uint32_t count = 99;
    EXPECT_NE(FT_CreateDeviceInfoList(&count), FT_OK);
    b->setFailing("FT_CreateDeviceInfoList", false);

    // Unlike the listing, this failure belongs to one index: both boards are still counted and the
    // first still gives its details.
    b->setFailing("FT_GetDeviceInfoDetail", true);
    ASSERT_EQ(listCount(), 2u);
    EXPECT_EQ(detail(0).status, FT_OK);
    EXPECT_NE(detail(1).status, FT_OK);

    b->setFailing("FT_OpenEx", true);
    FT_HANDLE handle = nullptr;
    EXPECT_NE(FT_OpenEx("B", FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(b->isOpen());
    // An open that fails is logged all the same, while the failed listing and detail calls leave
    // no entry.
    EXPECT_EQ(b->calls(), std::vector<std::string>{"FT_OpenEx"});
    // The neighbour is unaffected. It is left open here, and TearDown closes it.
    open("A");
    EXPECT_TRUE(a->isOpen());
}

} // namespace
} // namespace kdr740::device::test
