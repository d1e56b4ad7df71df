// The emulated FT232H of the USB tests as the benchmarks use it: a counter stream, what a
// phase measured, and the emulation's own pace read by a bare libusb reader.
#pragma once

#include "FakeFtdi.h"

#include <QtGlobal>

#include <sched.h>

namespace bench {

struct Phase {
    qint64 bytes = 0;
    double seconds = 0;
    bool capped = false;
    qint64 mismatch = -1; // where the pattern broke first: a byte, or a character shown
    double rate() const;
};

// Runs every thread of this process on `cpus`; threads made later inherit it.
void runOn(const cpu_set_t &cpus);
// The first CPU this process may run on, alone.
cpu_set_t firstCpu(const cpu_set_t &all);

// Exactly `total` bytes of the counter pattern (Pattern.h), from its start.
kdr740::testing::FakeFtdiChip::Stream counterStream(qint64 total);

// The emulation alone: a bare libusb reader keeping as many requests in flight as our
// backend does, each as large as it ever asks, counting what they bring.
Phase emulationAlone(kdr740::testing::FakeFtdiChip &chip, qint64 total, int capSeconds);

// The other way: a bare libusb writer sending `total` bytes to the emulated chip in requests
// of `requestBytes`, one at a time as a blocking write does. `reading`: meanwhile a thread
// keeps IN requests in flight with the latency timer at 2 ms, as any program on a FIFO link
// must, and as our backend does.
Phase writerAlone(kdr740::testing::FakeFtdiChip &chip, qint64 total, int capSeconds,
                  int requestBytes, bool reading = false);

} // namespace bench
