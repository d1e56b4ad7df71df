// What a source of devices (real USB chips, virtual boards) provides to the device list.
#pragma once

#include "Eeprom.h"
#include "d2xx.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kdr740::device {

// The port's speed as the chip enumerated on it; a full-speed port (USB 1.1, or a hub of
// that kind) caps the link near 1 MB/s and rules out synchronous 245 FIFO.
enum class UsbSpeed { Unknown, Full, High };

// Why an open failed, where the backend can tell.
enum class OpenFailure { Unknown, NoPermission, Busy };

// BUS-PORT[.PORT...] in decimal, as "1-1.4".
bool validLocation(std::string_view text);

struct DeviceInfo {
    std::string serial; // empty for a chip whose EEPROM is blank
    std::string description;
    std::uint32_t id = 0; // VID << 16 | PID
    std::uint32_t locationId = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::string key; // identifies the chip within its backend (e.g. bus path)
    // Why an open would fail as things stand (no permission, open elsewhere); empty when
    // nothing stands in its way.
    std::string unavailable;
    // Bus and ports as the kernel names the chip ("1-1.4"); empty for a board without one.
    std::string location;
    UsbSpeed speed = UsbSpeed::Unknown;
    // The kernel driver holding the chip's first interface; empty when none does.
    std::string kernelDriver;
    // False when this user lacks the permission to open the chip.
    bool permitted = true;
    // What the detail query reports for this entry; its fields are not handed out otherwise.
    FT_STATUS detailStatus = FT_OK;
};

// How long a status query may wait for data when none is queued. The receive worker polls
// without pause: data arriving ends the wait at once, and an idle session wakes only this
// often. A timed wake-up of a thread whose core has gone idle costs 50 to 70 us on a virtual
// machine: at 10 ms that alone came to 0.5-0.7 % of a core, at 30 ms it is about 0.2 %.
inline constexpr std::chrono::milliseconds kStatusWait{30};

// One open chip. write() may run on one thread while getStatus()/read()/purge()/
// setUsbParameters() run on another; everything else is called with no worker running.
class Device {
public:
    virtual ~Device() = default;
    virtual FT_STATUS setBitMode(std::uint8_t mask, std::uint8_t mode) = 0;
    virtual FT_STATUS setLatencyTimer(std::uint8_t milliseconds) = 0;
    virtual FT_STATUS setUsbParameters(std::uint32_t inSize, std::uint32_t outSize) = 0;
    virtual FT_STATUS setFlowControl(std::uint16_t flow, std::uint8_t xon, std::uint8_t xoff) = 0;
    virtual FT_STATUS purge(std::uint32_t mask) = 0;
    // Waits up to kStatusWait for data when nothing is queued.
    virtual FT_STATUS getStatus(std::uint32_t &rxBytes, std::uint32_t &txBytes,
                                std::uint32_t &eventStatus) = 0;
    // Asked for no more than is queued, returns at once with all of it.
    virtual FT_STATUS read(std::uint8_t *buffer, std::uint32_t count, std::uint32_t &got) = 0;
    FT_STATUS write(const std::uint8_t *buffer, std::uint32_t count, std::uint32_t &written) {
        return write(buffer, count, written, nullptr);
    }
    // As above, and cut short soon after `*stop` (when given) turns true: FT_OK with what
    // went by then. A board that takes no data must not hold a writer that wants to stop.
    // With `stop` the write has no time bound of its own: its writer decides how long a board
    // that takes nothing may hold it (a slow but steady board is no failure).
    virtual FT_STATUS write(const std::uint8_t *buffer, std::uint32_t count, std::uint32_t &written,
                            const std::atomic<bool> *stop) = 0;
    // Releases everything even when the chip no longer answers.
    virtual FT_STATUS close() = 0;
    // The chip's EEPROM, read and decoded (see Eeprom.h). Called with no worker running.
    virtual FT_STATUS readEeprom(EepromContents &) { return FT_OTHER_ERROR; }
    // Writes the words of `image` that differ from what the EEPROM holds; `warning` tells
    // what the write left otherwise than it found, the EEPROM aside.
    virtual FT_STATUS writeEeprom(const std::vector<std::uint8_t> &, std::string & /*warning*/) {
        return FT_OTHER_ERROR;
    }
    // See probeEepromPart() in Eeprom.h.
    virtual FT_STATUS probeEepromPart(std::size_t & /*bytes*/) { return FT_OTHER_ERROR; }
};

class Backend {
public:
    virtual ~Backend() = default;
    // Appends every device the backend sees; a status other than FT_OK is what the listing
    // query reports, and the devices appended can still be opened.
    virtual FT_STATUS list(std::vector<DeviceInfo> &out) = 0;
    // Opens the chip that list() reported as `info`; null with a failure status otherwise,
    // and `why` set when the backend can tell.
    virtual std::unique_ptr<Device> open(const DeviceInfo &info, FT_STATUS &status,
                                         OpenFailure &why) = 0;
    std::unique_ptr<Device> open(const DeviceInfo &info, FT_STATUS &status) {
        OpenFailure why = OpenFailure::Unknown;
        return open(info, status, why);
    }
};

} // namespace kdr740::device
