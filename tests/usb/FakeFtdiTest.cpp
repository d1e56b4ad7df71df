// The emulated FT232H on its own, through a bare libusb host: what the backend tests take
// for granted of it must hold, or they would test the emulation instead of the backend.
#include "FakeFtdi.h"

#include "EepromImage.h"

#include <libusb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kdr740::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The top bit of an endpoint address marks the IN direction, so 0x81 is endpoint 1 towards the
// host and 0x02 is endpoint 2 away from it.
constexpr std::uint8_t kBulkIn = 0x81;
constexpr std::uint8_t kBulkOut = 0x02;
// Counts from 1, unlike the interface number 0 that claim() hands to libusb for the same channel.
constexpr std::uint16_t kInterfaceA = 1; // the index FTDI requests name a channel by
constexpr std::uint8_t kGetLatency = 0x0A;
// An upper bound in milliseconds, so that an answer that never comes fails the test instead of
// blocking it; libusb would take 0 as no limit.
constexpr unsigned kTimeoutMs = 5000;

// Since i * 7 alone repeats every 256 bytes, i / 251 shifts the sequence as it goes on: byte 0 is
// 3, byte 256 is 4 and byte 512 is 5. A lost or swapped packet therefore shows up in a comparison.
Bytes pattern(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3 + i / 251);
    return bytes;
}

// Gives each test a bus with one default chip and an open handle to it. The interface is left
// unclaimed, so a test that does bulk transfers calls claim() first.
class FakeFtdiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(libusb_init(&context), LIBUSB_SUCCESS);
        // Matches the default productId of FakeChipConfig; a chip configured with another one
        // would not be found here.
        handle = libusb_open_device_with_vid_pid(context, 0x0403, 0x6014);
        ASSERT_NE(handle, nullptr);
    }

    void TearDown() override {
        // The handle is still null when SetUp() failed before or at the open. An open one must be
        // closed before its context goes.
        if (handle)
            libusb_close(handle);
        libusb_exit(context);
    }

    // The detach has to come first, because a claim is refused as busy while the kernel driver is
    // bound. A failed ASSERT leaves only this helper, not the test that called it.
    void claim() {
        ASSERT_EQ(libusb_detach_kernel_driver(handle, 0), LIBUSB_SUCCESS);
        ASSERT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
    }

    // One bulk IN transfer as the chip answers it, status bytes included.
    Bytes bulkIn(std::size_t length, int &rc, unsigned timeoutMs = kTimeoutMs) {
        Bytes buffer(length);
        int got = 0;
        rc = libusb_bulk_transfer(handle, kBulkIn, buffer.data(), static_cast<int>(length), &got,
                                  timeoutMs);
        // Cut to what arrived, so a transfer that timed out without data gives an empty result,
        // and rc tells why.
        buffer.resize(static_cast<std::size_t>(std::max(got, 0)));
        return buffer;
    }

    // Takes its bytes by value because libusb wants a pointer to non-const data even for OUT
    // transfers.
    int bulkOut(Bytes bytes) {
        int sent = 0;
        return libusb_bulk_transfer(handle, kBulkOut, bytes.data(), static_cast<int>(bytes.size()),
                                    &sent, kTimeoutMs);
    }

    int vendorOut(std::uint8_t request, std::uint16_t value, std::uint16_t index) {
        // 0x40 is a vendor request to the device with data going out; vendorIn() sets the top bit
        // as well, giving 0xC0.
        return libusb_control_transfer(handle, 0x40, request, value, index, nullptr, 0, kTimeoutMs);
    }

    Bytes vendorIn(std::uint8_t request, std::uint16_t index, std::uint16_t length) {
        Bytes reply(length);
        const int got = libusb_control_transfer(handle, 0xC0, request, 0, index, reply.data(),
                                                length, kTimeoutMs);
        // libusb returns a negative code on failure, which becomes an empty reply here rather than
        // a huge size.
        reply.resize(static_cast<std::size_t>(std::max(got, 0)));
        return reply;
    }

    std::uint16_t eepromWord(std::uint16_t address) {
        const Bytes word = vendorIn(ftdiRequest::kReadEeprom, address, 2);
        EXPECT_EQ(word.size(), 2u);
        // The low byte comes first: 0x0a then 0x0b makes 0x0b0a. A reply of the wrong size has
        // already failed the EXPECT, and the 0 merely keeps the index in range.
        return word.size() == 2 ? static_cast<std::uint16_t>(word[0] | word[1] << 8) : 0;
    }

    FakeUsbBus bus; // outlives the libusb context
    // Must stay below bus, since members are initialised in order of declaration. The bus owns the
    // chip.
    FakeFtdiChip &chip = bus.addChip();
    libusb_context *context = nullptr;
    libusb_device_handle *handle = nullptr;
};

TEST_F(FakeFtdiTest, DescribesItselfAndStaysWithFtdiSioUntilDetached) {
    libusb_device_descriptor descriptor{};
    ASSERT_EQ(libusb_get_device_descriptor(libusb_get_device(handle), &descriptor), 0);
    unsigned char text[64] = {};
    const int length =
        libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text, sizeof text);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), std::max(length, 0)), "FT7KDR01");

    EXPECT_TRUE(chip.kernelDriverBound());
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_BUSY);
    claim();
    EXPECT_FALSE(chip.kernelDriverBound());
}

// Every packet of 512 bytes starts with the two modem-status bytes; a short packet, or
// running out of what the board gave, ends the transfer.
TEST_F(FakeFtdiTest, BulkInCarriesTwoStatusBytesAtTheStartOfEveryPacket) {
    claim();
    struct Case {
        std::size_t sent;
        std::size_t request;
        std::size_t answer; // bytes in the transfer, status bytes included
    };
    // A full packet carries 510 bytes of data. Sending 511 with room for one packet leaves 1 byte
    // held, while 1200 splits into 510 + 510 + 180 and so arrives as 512 + 512 + 182 = 1206.
    for (const Case &c : {Case{1, 512, 3}, Case{510, 512, 512}, Case{511, 512, 512},
                          Case{1020, 4096, 1024}, Case{1200, 4096, 1206}}) {
        SCOPED_TRACE(c.sent);
        const Bytes sent = pattern(c.sent);
        chip.send(sent);
        int rc = 0;
        const Bytes answer = bulkIn(c.request, rc);
        ASSERT_EQ(rc, LIBUSB_SUCCESS);
        ASSERT_EQ(answer.size(), c.answer);
        Bytes payload;
        // Steps from packet to packet, checking and dropping the status bytes so that only the
        // board's data is left to compare. For 1206 bytes the packets start at 0, 512 and 1024.
        for (std::size_t at = 0; at < answer.size(); at += FakeFtdiChip::kPacketSize) {
            EXPECT_EQ(answer[at], FakeFtdiChip::kStatus0);
            EXPECT_EQ(answer[at + 1], FakeFtdiChip::kStatus1);
            const std::size_t end = std::min(answer.size(), at + FakeFtdiChip::kPacketSize);
            payload.insert(payload.end(), answer.begin() + static_cast<std::ptrdiff_t>(at + 2),
                           answer.begin() + static_cast<std::ptrdiff_t>(end));
        }
        EXPECT_EQ(payload,
                  Bytes(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(payload.size())));
        EXPECT_EQ(chip.heldForHost(), c.sent - payload.size());
        // Without this the byte left over from the 511 case would lead the data of the next one.
        ASSERT_EQ(vendorOut(ftdiRequest::kReset, 2, kInterfaceA), LIBUSB_SUCCESS); // purge RX
        EXPECT_EQ(chip.heldForHost(), 0u);
    }
}

TEST_F(FakeFtdiTest, WithoutDataItAnswersWithItsStatusAloneAndKeepsItsLatency) {
    claim();
    int rc = 0;
    EXPECT_EQ(bulkIn(512, rc), (Bytes{FakeFtdiChip::kStatus0, FakeFtdiChip::kStatus1}));
    EXPECT_EQ(rc, LIBUSB_SUCCESS);

    EXPECT_EQ(vendorIn(kGetLatency, kInterfaceA, 1), Bytes{16});
    ASSERT_EQ(vendorOut(ftdiRequest::kSetLatency, 2, kInterfaceA), LIBUSB_SUCCESS);
    EXPECT_EQ(vendorIn(kGetLatency, kInterfaceA, 1), Bytes{2});
    // Reading the latency is itself recorded, so the last entry is that read, with the value 0
    // that vendorIn() sends.
    EXPECT_EQ(chip.vendorRequests().back(), (VendorRequest{kGetLatency, 0, kInterfaceA}));
}

TEST_F(FakeFtdiTest, WritesGoToTheBoardOrComeBackInLoopback) {
    claim();
    ASSERT_EQ(bulkOut({1, 2, 3}), LIBUSB_SUCCESS);
    EXPECT_EQ(chip.takeWritten(), (Bytes{1, 2, 3}));
    EXPECT_EQ(chip.heldForHost(), 0u);

    chip.setLoopback(true);
    ASSERT_EQ(bulkOut({4, 5}), LIBUSB_SUCCESS);
    EXPECT_TRUE(chip.takeWritten().empty());
    int rc = 0;
    EXPECT_EQ(bulkIn(512, rc), (Bytes{FakeFtdiChip::kStatus0, FakeFtdiChip::kStatus1, 4, 5}));
}

// The short timeout only keeps the test quick: a hung chip never answers, however long.
TEST_F(FakeFtdiTest, HungChipAnswersNoBulkInUntilReleased) {
    claim();
    chip.setHung(true);
    chip.send({7, 8, 9});
    int rc = 0;
    EXPECT_TRUE(bulkIn(512, rc, 100).empty());
    EXPECT_EQ(rc, LIBUSB_ERROR_TIMEOUT);
    // The request that timed out took nothing from the queue, which is why all three bytes still
    // arrive, in order, after the release.
    EXPECT_EQ(chip.heldForHost(), 3u);
    EXPECT_EQ(vendorIn(kGetLatency, kInterfaceA, 1), Bytes{16}); // control requests still work

    chip.setHung(false);
    EXPECT_EQ(bulkIn(512, rc), (Bytes{FakeFtdiChip::kStatus0, FakeFtdiChip::kStatus1, 7, 8, 9}));
}

TEST_F(FakeFtdiTest, UnpluggedChipFailsEveryRequest) {
    claim();
    // With a byte waiting, the read below would succeed if the chip were still plugged in.
    chip.send({1});
    chip.unplug();
    int rc = 0;
    EXPECT_TRUE(bulkIn(512, rc).empty());
    EXPECT_EQ(rc, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(bulkOut({1}), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(vendorOut(ftdiRequest::kSetLatency, 2, kInterfaceA), LIBUSB_ERROR_NO_DEVICE);
}

TEST_F(FakeFtdiTest, EepromHoldsA245FifoImageReadyForUse) {
    Bytes read;
    // 128 words of two bytes cover the default part of 256 bytes. They are put back low byte first
    // to compare with the chip's own copy.
    for (std::uint16_t address = 0; address < 128; ++address) {
        const std::uint16_t word = eepromWord(address);
        read.push_back(static_cast<std::uint8_t>(word));
        read.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    EXPECT_EQ(read, chip.eeprom());
    const device::EepromContents contents =
        device::eepromImage::decode(device::ChipType::Ft232H, read);
    EXPECT_FALSE(contents.blank);
    EXPECT_FALSE(contents.badChecksum);
    ASSERT_FALSE(contents.channels.empty());
    EXPECT_EQ(contents.channels[0].type, device::ChannelType::Fifo245);
    EXPECT_EQ(contents.serial, "FT7KDR01");
}

TEST_F(FakeFtdiTest, EepromWordsAreReadWrittenAndErasedAtTheirAddress) {
    // Each byte holds its own index, so the word at address n is 2n in the low byte and 2n + 1 in
    // the high one: address 5 reads 0x0b0a.
    Bytes image(256);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i);
    chip.setEeprom(image);
    struct Read {
        std::uint16_t address;
        std::uint16_t word;
    };
    // The address wraps at the part's 128 words.
    for (const Read &r : {Read{0, 0x0100}, Read{5, 0x0b0a}, Read{127, 0xfffe}, Read{128, 0x0100}}) {
        SCOPED_TRACE(r.address);
        EXPECT_EQ(eepromWord(r.address), r.word);
    }

    ASSERT_EQ(vendorOut(ftdiRequest::kWriteEeprom, 0xbeef, 10), LIBUSB_SUCCESS);
    EXPECT_EQ(eepromWord(10), 0xbeef);
    chip.setEepromWriteFault(0x0001); // a part that no longer takes writes reliably
    ASSERT_EQ(vendorOut(ftdiRequest::kWriteEeprom, 0x1234, 11), LIBUSB_SUCCESS);
    EXPECT_EQ(eepromWord(11), 0x1235);
    // The faulty write is listed too: the list holds the addresses asked for, whatever was stored.
    EXPECT_EQ(chip.eepromWrites(), (std::vector<std::uint16_t>{10, 11}));
    Bytes expected = image;
    // Word 10 lies at bytes 20 and 21, low byte first, and word 11 follows with its lowest bit
    // flipped. The rest must be as before.
    expected[20] = 0xef;
    expected[21] = 0xbe;
    expected[22] = 0x35;
    expected[23] = 0x12;
    EXPECT_EQ(chip.eeprom(), expected);

    ASSERT_EQ(vendorOut(ftdiRequest::kEraseEeprom, 0, 0), LIBUSB_SUCCESS);
    EXPECT_EQ(chip.eeprom(), Bytes(256, 0xff));
}

} // namespace
} // namespace kdr740::testing
