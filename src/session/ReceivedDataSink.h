// Where a session's received data goes: the window's received-data view, or a command line's
// output. Called on the UI thread only.
#pragma once

#include <QString>

#include <cstdint>

namespace kdr740 {

class ReceivedDataSink {
public:
    virtual ~ReceivedDataSink() = default;
    // A line of its own (the worker's start line, an error, the pause line).
    virtual void showLine(const QString &line) = 0;
    virtual void showBlock(const std::uint8_t *bytes, std::uint32_t count) = 0;
    // True while the sink can take no more; reception then pauses until resume().
    virtual bool full() const = 0;
    // False: the sink takes no blocks, only lines, and the receive taps alone see the bytes;
    // the worker then never waits for this thread. Asked when reception starts.
    virtual bool showsBlocks() const { return true; }
};

} // namespace kdr740
