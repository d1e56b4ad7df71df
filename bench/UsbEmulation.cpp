/*
 * Times plain libusb traffic on the emulated chip, so that the benches can set the program's own
 * rates beside it. The reader and the writer each open their own libusb context, claim interface
 * 0, move the counter pattern until the total or the time cap is reached, and return a Phase with
 * bytes, seconds and the capped flag. The writer can have a second thread keep IN requests pending
 * on the same context. The CPU helpers decide which cores a measurement runs on.
 */
#include "UsbEmulation.h"

#include "BenchSupport.h"
#include "BoardBytes.h"

#include <QDir>

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace bench {

using kdr740::testing::FakeFtdiChip;

double Phase::rate() const {
    return double(bytes) / seconds / kMB;
}

void runOn(const cpu_set_t &cpus) {
    // sched_setaffinity acts on a single thread, so each one listed in /proc/self/task is set in
    // turn. Setting only the caller would leave threads that are already running on their old
    // cores; later ones inherit the mask of the thread that starts them.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sched_setaffinity(tid.toInt(), sizeof cpus, &cpus);
}

FakeFtdiChip::Stream counterStream(qint64 total) {
    // The closure holds the position, so each call of counterStream starts the pattern afresh.
    // With a total of 100000 and a max of 65536 it gives 65536 bytes, then 34464, then 0.
    return [counter = Counter(), left = total](std::uint8_t *out, std::size_t max) mutable {
        const auto n = std::size_t(std::min<qint64>(left, qint64(max)));
        counter.fill(out, n);
        left -= qint64(n);
        return n;
    };
}

Phase emulationAlone(FakeFtdiChip &chip, qint64 total, int capSeconds) {
    constexpr int kRequests = 4;
    constexpr int kRequestBytes = 64 * 1024;
    constexpr int kPacket = int(FakeFtdiChip::kPacketSize);
    libusb_context *context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS)
        fatal("libusb_init failed");
    libusb_device_handle *handle =
        libusb_open_device_with_vid_pid(context, 0x0403, chip.config().productId);
    if (!handle)
        fatal("the bare reader cannot open the emulated chip");
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (libusb_claim_interface(handle, 0) != LIBUSB_SUCCESS)
        fatal("the bare reader cannot claim the emulated chip");

    struct Reader {
        qint64 total = 0;
        qint64 payload = 0;
        int inFlight = 0;
        bool stopping = false;
        double end = 0;
    } reader{total};
    // Runs inside the event handling below, on the same thread, so Reader needs no locking. A
    // request leaves the count here and rejoins it only if it is submitted again.
    auto done = [](libusb_transfer *transfer) {
        auto &r = *static_cast<Reader *>(transfer->user_data);
        --r.inFlight;
        const int length = transfer->actual_length;
        // Each packet begins with two status bytes, which are not payload. With 512-byte packets,
        // 1030 bytes span 3 packets and carry 1024; a bare status answer of 2 bytes counts as 0.
        r.payload += length - 2 * ((length + kPacket - 1) / kPacket);
        // Taken once, when the last payload byte is in, so that winding down the other requests is
        // not timed.
        if (r.payload >= r.total && r.end == 0)
            r.end = nowSeconds();
        if (transfer->status == LIBUSB_TRANSFER_COMPLETED && !r.stopping && r.payload < r.total &&
            libusb_submit_transfer(transfer) == LIBUSB_SUCCESS)
            ++r.inFlight;
    };
    std::vector<std::vector<unsigned char>> buffers(kRequests,
                                                    std::vector<unsigned char>(kRequestBytes));
    std::vector<libusb_transfer *> transfers;
    for (auto &buffer : buffers) {
        libusb_transfer *transfer = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(transfer, handle, 0x81, buffer.data(), kRequestBytes, done,
                                  &reader, 0);
        transfers.push_back(transfer);
    }

    chip.setStream(counterStream(total));
    const double start = nowSeconds();
    for (libusb_transfer *transfer : transfers)
        if (libusb_submit_transfer(transfer) == LIBUSB_SUCCESS)
            ++reader.inFlight;
    // Waits for the requests rather than for the total, because libusb owns the transfers and
    // buffers until their callbacks have run. The 50 ms slice lets the cap be checked even when
    // nothing arrives.
    while (reader.inFlight > 0) {
        timeval slice{0, 50000};
        libusb_handle_events_timeout_completed(context, &slice, nullptr);
        if (!reader.stopping && nowSeconds() - start > capSeconds) {
            // Set before cancelling, so that a request completing meanwhile is not submitted
            // again.
            reader.stopping = true;
            for (libusb_transfer *transfer : transfers)
                libusb_cancel_transfer(transfer);
        }
    }
    chip.setStream({});
    for (libusb_transfer *transfer : transfers)
        libusb_free_transfer(transfer);
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    libusb_exit(context);

    Phase phase;
    phase.bytes = reader.payload;
    phase.capped = reader.end == 0;
    phase.seconds = (phase.capped ? nowSeconds() : reader.end) - start;
    return phase;
}

namespace {

// IN requests kept in flight on their own thread, what they bring dropped.
class BareReading {
public:
    BareReading(libusb_context *context, libusb_device_handle *handle) : context_(context) {
        // The latency timer our session sets: the chip answers an idle IN request this often.
        libusb_control_transfer(handle, 0x40, 0x09, 2, 1, nullptr, 0, 1000);
        for (auto &buffer : buffers_) {
            buffer.resize(kRequestBytes);
            libusb_transfer *transfer = libusb_alloc_transfer(0);
            libusb_fill_bulk_transfer(transfer, handle, 0x81, buffer.data(), kRequestBytes,
                                      &BareReading::done, this, 0);
            if (libusb_submit_transfer(transfer) == LIBUSB_SUCCESS)
                ++inFlight_;
            transfers_.push_back(transfer);
        }
        // Started after the requests are submitted, as the loop would end at once on a count of
        // zero.
        thread_ = std::thread([this] {
            while (inFlight_ > 0) {
                timeval slice{0, 50000};
                libusb_handle_events_timeout_completed(context_, &slice, nullptr);
                if (stopping_ && !cancelled_) {
                    cancelled_ = true;
                    for (libusb_transfer *transfer : transfers_)
                        libusb_cancel_transfer(transfer);
                }
            }
        });
    }
    ~BareReading() {
        // The thread sees this within one 50 ms slice, cancels the requests once, and goes on
        // handling events so that their callbacks can run.
        stopping_ = true;
        thread_.join();
        for (libusb_transfer *transfer : transfers_)
            libusb_free_transfer(transfer);
    }

private:
    static constexpr int kRequestBytes = 32 * 1024;
    static void done(libusb_transfer *transfer) {
        auto &self = *static_cast<BareReading *>(transfer->user_data);
        --self.inFlight_;
        if (transfer->status == LIBUSB_TRANSFER_COMPLETED && !self.stopping_ &&
            libusb_submit_transfer(transfer) == LIBUSB_SUCCESS)
            ++self.inFlight_;
    }

    libusb_context *context_;
    std::vector<std::vector<unsigned char>> buffers_{4};
    std::vector<libusb_transfer *> transfers_;
    // Atomic because the writer's synchronous transfers handle events on the same context, so done
    // may run on either thread.
    std::atomic<int> inFlight_{0};
    std::atomic<bool> stopping_{false};
    bool cancelled_ = false;
    std::thread thread_;
};

} // namespace

Phase writerAlone(FakeFtdiChip &chip, qint64 total, int capSeconds, int requestBytes,
                  bool reading) {
    const int kRequestBytes = requestBytes;
    libusb_context *context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS)
        fatal("libusb_init failed");
    libusb_device_handle *handle =
        libusb_open_device_with_vid_pid(context, 0x0403, chip.config().productId);
    if (!handle)
        fatal("the bare writer cannot open the emulated chip");
    libusb_set_auto_detach_kernel_driver(handle, 1);
    if (libusb_claim_interface(handle, 0) != LIBUSB_SUCCESS)
        fatal("the bare writer cannot claim the emulated chip");
    std::vector<unsigned char> block(kRequestBytes);
    Counter counter;
    Phase phase;
    std::optional<BareReading> reader;
    if (reading)
        reader.emplace(context, handle);
    const double start = nowSeconds();
    while (phase.bytes < total && nowSeconds() - start < capSeconds) {
        const int n = int(std::min<qint64>(kRequestBytes, total - phase.bytes));
        counter.fill(block.data(), std::size_t(n));
        int done = 0;
        // A failed transfer that still moved some bytes counts as progress; one that moved none
        // ends the run, which then reports itself as capped.
        if (libusb_bulk_transfer(handle, 0x02, block.data(), n, &done, 5000) != LIBUSB_SUCCESS &&
            done == 0)
            break;
        // With whole 64 KiB requests, the test below holds once per MiB.
        phase.bytes += done;
        // The chip keeps what it was sent; the bench does not need it.
        if (phase.bytes % (16 * kRequestBytes) == 0)
            chip.takeWritten();
    }
    phase.seconds = nowSeconds() - start;
    phase.capped = phase.bytes < total;
    // Stopped after the time is taken, so the wait is not counted, and before the handle and
    // context that its transfers use are closed.
    reader.reset();
    chip.takeWritten();
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    libusb_exit(context);
    return phase;
}

cpu_set_t firstCpu(const cpu_set_t &all) {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            // The lowest CPU in the given set, which need not be CPU 0: from {2, 3, 5} it picks 2.
            // An empty set gives an empty result.
            CPU_SET(cpu, &one);
            break;
        }
    return one;
}

} // namespace bench
