// Data through virtual boards: loopback, socket peers, hang-ups and concurrent use.
#include "DeviceTestSupport.h"
#include "LinkChecker.h"
#include "OpenCancel.h"
#include "virtual/PatternStream.h"

#include <atomic>
#include <numeric>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace kdr740::device::test {
namespace {

using VirtualBoardTest = DeviceTest;

// Steps by 7 modulo 256, so seed 5 gives 5, 12, 19 and so on. As 7 is odd, all 256 values appear
// before the sequence repeats, and a lost or swapped byte breaks the comparison. Different seeds
// keep the data of the two directions apart.
Bytes pattern(std::size_t count, std::uint8_t seed = 0) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0xff);
    return bytes;
}

std::uint32_t queuedCount(FT_HANDLE h) {
    std::uint32_t rx = 0, tx = 0, events = 0;
    EXPECT_EQ(FT_GetStatus(h, &rx, &tx, &events), FT_OK);
    return rx;
}

TEST_F(VirtualBoardTest, LoopbackEchoesEveryByteAndReadsTakeNoMoreThanAsked) {
    const auto board = addBoard("LOOP");
    const FT_HANDLE h = open("LOOP");
    const Bytes sent = {0x00, 0x7f, 0x80, 0xff, 0x0a};
    ASSERT_EQ(write(h, sent), FT_OK);
    // The echo has to be queued by the time the write returns, since the count is taken once and
    // not waited for.
    EXPECT_EQ(queuedCount(h), sent.size());

    std::uint8_t first[2] = {};
    std::uint32_t got = 0;
    ASSERT_EQ(FT_Read(h, first, 2, &got), FT_OK);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(Bytes(first, first + 2), Bytes(sent.begin(), sent.begin() + 2));
    EXPECT_EQ(readExactly(h, 3), Bytes(sent.begin() + 2, sent.end()));
    // The record of written bytes is separate from the receive queue: it holds all five although
    // the host has read the echo. Taking it also empties it, as the next line checks.
    EXPECT_EQ(board->takeWritten(), sent);
    EXPECT_TRUE(board->takeWritten().empty());
}

TEST_F(VirtualBoardTest, BytesSentWhileClosedWaitForTheOpen) {
    const auto board = addBoard("A");
    board->send({1, 2});
    EXPECT_EQ(board->queued(), 2u);
    const FT_HANDLE h = open("A");
    // Sent after the open, this byte must queue up behind the two that were already waiting.
    board->send({3});
    EXPECT_EQ(readExactly(h, 3), (Bytes{1, 2, 3}));
}

TEST_F(VirtualBoardTest, PurgeOfReceiveEmptiesTheQueueOnly) {
    const auto board = addBoard("A");
    const FT_HANDLE h = open("A");
    board->send({1, 2, 3});
    // FT_PURGE_RX is 1, so a mask of 2 does not include it and the three received bytes must stay.
    ASSERT_EQ(FT_Purge(h, 2), FT_OK);
    EXPECT_EQ(board->queued(), 3u);
    ASSERT_EQ(FT_Purge(h, FT_PURGE_RX), FT_OK);
    EXPECT_EQ(board->queued(), 0u);
    EXPECT_EQ(queuedCount(h), 0u);
    // A purge empties the queue but must not stop it: the next byte still arrives.
    board->send({4});
    EXPECT_EQ(readExactly(h, 1), Bytes{4});
}

// The board's bytes with every kind of fault, against the checker's exact figures.
TEST(FaultyPatternTest, FaultsLandWhereTheyAreAsked) {
    PatternStreamConfig config;
    config.pattern = check::Pattern::Counter16;
    // Each pair is an amount and the distance between faults in bytes. Within 200000 bytes, 20 are
    // dropped at 50000, 100000 and 150000, and 30 are repeated at 70000 and 140000. A flip falls
    // on every 80000th byte, so twice, and the stall of 5 comes once, as a second would need
    // 220000 bytes.
    config.drop = {20, 50000};
    config.repeat = {30, 70000};
    config.flip = 80000;
    config.stall = {5, 110000};
    FaultyPattern board(config);
    Bytes sent(200000);
    std::size_t made = 0;
    int stalls = 0;
    // Uneven steps, used in turn, make faults fall inside a chunk as well as near its edges. The
    // positions must not depend on how the bytes are asked for.
    const std::size_t steps[] = {1, 7, 4096, 65536, 3};
    for (std::size_t i = 0; made < sent.size(); ++i) {
        made += board.produce(sent.data() + made, std::min(steps[i % 5], sent.size() - made));
        // Asked after each chunk, so the single stall must be handed out exactly once and not
        // linger for the next call.
        stalls += board.takeStall().count() == 5;
    }
    EXPECT_EQ(board.sent(), 200000u);
    EXPECT_EQ(stalls, 1);
    check::LinkChecker checker(check::Pattern::Counter16);
    checker.feed(sent.data(), sent.size(), {});
    const check::Figures f = checker.figures({});
    EXPECT_EQ(f.checked, 200000u);
    // Three drops of 20 bytes make 60 missing. The two flips give two errors of one bit each, and
    // the first sits at offset 79999 because offsets start at 0. No resync means that the checker
    // followed each gap and repeat without losing its place.
    EXPECT_EQ(f.gaps, 3u);
    EXPECT_EQ(f.missing, 60u);
    EXPECT_EQ(f.repeats, 2u);
    EXPECT_EQ(f.errors, 2u);
    EXPECT_EQ(f.bit_errors, 2u);
    EXPECT_EQ(f.first_error_offset, 79999u);
    EXPECT_EQ(f.resyncs, 0u);
}

// A board with a count sends it from each purge of the receive buffer, as the start-up
// drain does, then nothing.
TEST_F(VirtualBoardTest, PatternBoardSendsItsCountFromEachPurge) {
    VirtualBoardConfig config;
    config.serial = "PAT";
    config.stream = PatternStreamConfig{};
    config.stream->pattern = check::Pattern::Prbs23;
    config.stream->rate = 50;
    config.stream->count = 300000;
    config.stream->flip = 100000;
    VirtualBoards::add(config);
    const FT_HANDLE h = open("PAT");
    ASSERT_EQ(write(h, {1, 2, 3}), FT_OK) << "what is written goes nowhere";
    // Lets the board get well into its data first, so the purge has something to discard and the
    // restart is really tested.
    ASSERT_TRUE(waitUntil([&] { return queuedCount(h) > 1000; }));
    ASSERT_EQ(FT_Purge(h, FT_PURGE_RX), FT_OK);
    const Bytes got = readExactly(h, 300000);
    check::LinkChecker checker(check::Pattern::Prbs23);
    checker.feed(got.data(), got.size(), {});
    checker.finish({}); // the last flip is in the last byte
    const check::Figures f = checker.figures({});
    EXPECT_EQ(f.checked, 300000u);
    // Flips fall on bytes 100000, 200000 and 300000 counted from the purge. Had the count run on
    // from the bytes sent earlier, the first error would not be at offset 99999.
    EXPECT_EQ(f.errors, 3u);
    EXPECT_EQ(f.first_error_offset, 99999u);
    EXPECT_EQ(f.lock_offset, 0u);
    EXPECT_EQ(FT_Close(h), FT_OK);
}

TEST_F(VirtualBoardTest, HangUpEndsTheDataAfterWhatWasQueuedAndCloseReleases) {
    const auto board = addBoard("A");
    const FT_HANDLE h = open("A");
    board->send({1, 2});
    board->hangUp();
    std::uint32_t a = 0, b = 0, c = 0;
    std::uint8_t byte = 0;
    // Writing fails as soon as the link is gone, while the status call stays good as long as
    // received bytes are waiting.
    EXPECT_NE(FT_Write(h, &byte, 1, &a), FT_OK);
    EXPECT_EQ(queuedCount(h), 2u);
    EXPECT_EQ(readExactly(h, 2), (Bytes{1, 2}));
    // With the queue drained there is nothing left to deliver, and only now do status and read
    // report the end.
    EXPECT_NE(FT_GetStatus(h, &a, &b, &c), FT_OK);
    EXPECT_NE(FT_Read(h, &byte, 1, &a), FT_OK);
    // Closing a dead link still succeeds and frees the board, otherwise the reopen below could not
    // work.
    EXPECT_EQ(FT_Close(h), FT_OK);
    EXPECT_FALSE(board->isOpen());
    // A fresh open starts with a working link.
    const FT_HANDLE again = open("A");
    ASSERT_EQ(write(again, {9}), FT_OK);
    EXPECT_EQ(readExactly(again, 1), Bytes{9});
}

TEST_F(VirtualBoardTest, IdlePollerSeesDataSentFromAnotherThread) {
    const auto board = addBoard("A");
    const FT_HANDLE h = open("A");
    std::atomic<bool> polling{false};
    Bytes got;
    std::thread poller([&] {
        polling = true;
        got = readExactly(h, 4);
    });
    // Waits until the other thread is about to poll, so the data tends to arrive while it is
    // already looking at an empty queue.
    ASSERT_TRUE(waitUntil([&] { return polling.load(); }));
    board->send({1, 2, 3, 4});
    // The join must come before the comparison, because the other thread writes the result without
    // a lock.
    poller.join();
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4}));
}

// Runs each test below once over a Unix socket and once over TCP.
class SocketPeerTest : public DeviceTest, public ::testing::WithParamInterface<TestPeer::Kind> {};

TEST_P(SocketPeerTest, BytesFlowBothWaysAndAHangUpComesAfterTheLastByte) {
    TestPeer peer(GetParam());
    const auto board = addBoard("NET", peer.address());
    const FT_HANDLE h = open("NET");
    // The open succeeds before the peer accepts, since the kernel completes the connection from
    // the listen backlog. This order lets one thread play both ends.
    ASSERT_TRUE(peer.accept());

    const Bytes out = pattern(100000);
    ASSERT_EQ(write(h, out), FT_OK);
    EXPECT_EQ(peer.receive(out.size()), out);
    EXPECT_EQ(board->takeWritten(), out);

    // Gone before the host has read any of it: every byte is still received.
    const Bytes in = pattern(65536, 5);
    ASSERT_TRUE(peer.send(in));
    peer.hangUp();
    EXPECT_EQ(readExactly(h, in.size()), in);
    std::uint32_t a = 0, b = 0, c = 0;
    std::uint8_t byte = 0;
    // The end of the stream may be noticed a little after the last byte was read, so this is
    // polled instead of checked once.
    EXPECT_TRUE(waitUntil([&] { return FT_GetStatus(h, &a, &b, &c) != FT_OK; }));
    EXPECT_NE(FT_Read(h, &byte, 1, &a), FT_OK);
    EXPECT_NE(FT_Write(h, &byte, 1, &a), FT_OK);
    EXPECT_EQ(FT_Close(h), FT_OK);
    EXPECT_FALSE(board->isOpen());
}

// A peer that takes nothing fails the write once the stall limit has passed since the write
// began, not once per wait (a first wait that got part of the buffer out used to count as
// progress and start a second), reporting what did go out, and the link is hung up.
TEST_P(SocketPeerTest, PeerThatNeverReadsFailsTheWriteWithWhatWentOut) {
    // The bound checked below is 7/4 of this, 3500 ms. That lies between one limit of 2000 ms and
    // the 4000 ms that two waits in a row would take.
    constexpr std::chrono::milliseconds kLimit{2000};
    TestPeer peer(GetParam());
    const auto board =
        VirtualBoards::add({.serial = "NET", .peer = peer.address(), .stallLimit = kLimit});
    const FT_HANDLE h = open("NET");
    ASSERT_TRUE(peer.accept());

    // More than any socket buffer holds.
    Bytes out = pattern(64 * 1024 * 1024);
    std::uint32_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(FT_Write(h, out.data(), static_cast<std::uint32_t>(out.size()), &written), FT_OK);
    // Twice the limit is what the fault took; the margin is for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kLimit * 7 / 4);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, out.size());
    // The reported count has to be true: the peer finds exactly that many bytes, the front part of
    // the buffer, and then the end of the connection.
    EXPECT_EQ(peer.receive(written), Bytes(out.begin(), out.begin() + written));
    EXPECT_TRUE(peer.waitForEnd());

    std::uint32_t a = 0, b = 0, c = 0;
    EXPECT_NE(FT_Write(h, out.data(), 1, &written), FT_OK);
    // The variable still held the count of the first write, so a failing call has to reset it to
    // 0.
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(waitUntil([&] { return FT_GetStatus(h, &a, &b, &c) != FT_OK; }));
    EXPECT_EQ(FT_Close(h), FT_OK);
    EXPECT_FALSE(board->isOpen());
}

TEST_P(SocketPeerTest, CloseEndsTheConnection) {
    TestPeer peer(GetParam());
    addBoard("NET", peer.address());
    const FT_HANDLE h = open("NET");
    ASSERT_TRUE(peer.accept());
    ASSERT_EQ(FT_Close(h), FT_OK);
    EXPECT_TRUE(peer.waitForEnd());
}

TEST_P(SocketPeerTest, RefusedOrUnansweredConnectFailsTheOpen) {
    // The first round closes the listener, so the connect is turned down at once. The second
    // leaves it listening with a full backlog, so the connect gets no answer and the 200 ms limit
    // has to end it. The text on stderr tells the two apart.
    for (const bool refuse : {true, false}) {
        TestPeer peer(GetParam());
        const auto board = VirtualBoards::add({.serial = "NET",
                                               .peer = peer.address(),
                                               .stallLimit = std::chrono::milliseconds(200)});
        if (refuse)
            peer.stopListening();
        else
            peer.fillBacklog();
        ::testing::internal::CaptureStderr();
        FT_HANDLE handle = nullptr;
        EXPECT_NE(FT_OpenEx("NET", FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK) << refuse;
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(handle, nullptr);
        EXPECT_FALSE(board->isOpen());
        EXPECT_NE(said.find(refuse ? "refused" : "no answer within 200 ms"), std::string::npos)
            << said;
    }
}

// An open that waits for a connect nobody answers gives up once the cancel descriptor turns
// readable, long before its own bound.
TEST_P(SocketPeerTest, ACancelGivesUpAConnectThatGetsNoAnswer) {
    TestPeer peer(GetParam());
    // With a limit of 60 seconds, an open that ignored the cancel would far exceed the 30 seconds
    // allowed below, while the cancel itself comes after about 200 ms.
    const auto board = VirtualBoards::add(
        {.serial = "NET", .peer = peer.address(), .stallLimit = std::chrono::seconds(60)});
    peer.fillBacklog();
    // The counter starts at 0, which makes the descriptor unreadable. Writing a 1 from the other
    // thread turns it readable, and that is the cancel signal.
    const int cancelFd = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(cancelFd, 0);
    const OpenCancel cancel(cancelFd);
    std::thread canceller([cancelFd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(cancelFd, &one, sizeof one), ssize_t(sizeof one));
    });
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    FT_HANDLE handle = nullptr;
    EXPECT_NE(FT_OpenEx("NET", FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The thread has to finish before the descriptor is closed, or its write could hit a closed or
    // reused number.
    canceller.join();
    ::close(cancelFd);
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(board->isOpen());
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_NE(said.find("connect: cancelled"), std::string::npos) << said;
}

// The emulator is held back rather than anything dropped while the host does not read.
TEST_P(SocketPeerTest, AFullQueueHoldsThePeerBackWithoutLosingBytes) {
    constexpr std::size_t kBound = 4 * 1024 * 1024;
    TestPeer peer(GetParam());
    const auto board = addBoard("NET", peer.address());
    const FT_HANDLE h = open("NET");
    ASSERT_TRUE(peer.accept());
    // One and a half times the bound, 6 MiB, so the queue fills up while the peer still has data
    // to send.
    const Bytes in = pattern(kBound + kBound / 2, 3);
    // Sending needs its own thread, because it can block until the host starts reading further
    // down.
    std::thread sender([&] { EXPECT_TRUE(peer.send(in)); });
    ASSERT_TRUE(waitUntil([&] { return board->queued() >= kBound; }));
    // The queue may overshoot the bound by at most 64 KiB. Beyond that the remaining data has to
    // wait on the peer's side.
    EXPECT_LE(board->queued(), kBound + 64 * 1024);
    // Reading makes room again, and the full 6 MiB must come out in order, with nothing lost at
    // the point where the queue was full.
    EXPECT_EQ(readExactly(h, in.size()), in);
    sender.join();
}

INSTANTIATE_TEST_SUITE_P(Peers, SocketPeerTest,
                         ::testing::Values(TestPeer::Kind::Unix, TestPeer::Kind::Tcp),
                         [](const auto &info) { return TestPeer::name(info.param); });

TEST_F(VirtualBoardTest, OpenRefusesAPeerOutsideThisMachine) {
    // The address comes from a range reserved for documentation, so it does not belong to this
    // machine.
    const auto board = addBoard("FAR", "tcp:192.0.2.1:9");
    FT_HANDLE handle = nullptr;
    EXPECT_NE(FT_OpenEx("FAR", FT_OPEN_BY_SERIAL_NUMBER, &handle), FT_OK);
    EXPECT_FALSE(board->isOpen());
}

// One thread writes while another polls and reads, as the application's worker does;
// the socket case also runs the reader thread. Meant for ThreadSanitizer.
class ConcurrentUseTest : public DeviceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConcurrentUseTest, WriterAndPollerShareOneHandle) {
    const bool echoPeer = GetParam();
    std::unique_ptr<TestPeer> peer;
    if (echoPeer)
        peer = std::make_unique<TestPeer>(TestPeer::Kind::Unix);
    addBoard("A", echoPeer ? peer->address() : "loopback");
    const FT_HANDLE h = open("A");
    const Bytes out = pattern(200000, 11);
    std::thread echo;
    if (echoPeer) {
        ASSERT_TRUE(peer->accept());
        // The peer takes in all 200000 bytes before it sends any back. Writing therefore has to
        // finish while the main thread is already polling an empty queue; over loopback, the echo
        // arrives during the writes instead.
        echo = std::thread([&] { EXPECT_TRUE(peer->send(peer->receive(out.size()))); });
    }
    // Makes 200 writes of 1000 bytes. The total must remain a multiple of the step, or the last
    // slice would run past the end of the buffer.
    std::thread writer([&] {
        for (std::size_t at = 0; at < out.size(); at += 1000)
            EXPECT_EQ(write(h, Bytes(out.begin() + at, out.begin() + at + 1000)), FT_OK);
    });
    EXPECT_EQ(readExactly(h, out.size()), out);
    writer.join();
    // Only the socket case starts this thread, and joining one that was never started would throw.
    if (echo.joinable())
        echo.join();
}

TEST_P(ConcurrentUseTest, CloseRacingWithAWriterMakesItFailNotCrash) {
    const bool echoPeer = GetParam();
    std::unique_ptr<TestPeer> peer;
    if (echoPeer)
        peer = std::make_unique<TestPeer>(TestPeer::Kind::Unix);
    const auto board = addBoard("A", echoPeer ? peer->address() : "loopback");
    const FT_HANDLE h = open("A");
    if (echoPeer) {
        ASSERT_TRUE(peer->accept());
    }
    std::atomic<int> writes{0};
    std::thread writer([&] {
        // The loop ends only when a write fails, so the close has to make that happen. If writes
        // kept succeeding on the closed handle, the join below would never return.
        while (write(h, {1, 2, 3}) == FT_OK)
            ++writes;
    });
    // Waits for more than ten good writes, so that the close falls in the middle of a busy writer
    // and not before it has begun.
    ASSERT_TRUE(waitUntil([&] { return writes.load() > 10; }));
    EXPECT_EQ(FT_Close(h), FT_OK);
    writer.join();
    EXPECT_FALSE(board->isOpen());
}

// The parameter false selects loopback and true the echoing socket peer, and the test names show
// which one ran.
INSTANTIATE_TEST_SUITE_P(Links, ConcurrentUseTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "UnixEcho" : "Loopback"; });

} // namespace
} // namespace kdr740::device::test
