// What a source of devices (real USB chips, virtual boards) provides to the device list.
#pragma once

#include "Eeprom.h"
#include "d2xx.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kdr740::device {

struct DeviceInfo {
    std::string serial;
    std::string description;
    std::uint32_t id = 0; // VID << 16 | PID
    std::uint32_t locationId = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::string key; // identifies the chip within its backend (e.g. bus path)
    // Why an open would fail as things stand (no permission, open elsewhere); empty when
    // nothing stands in its way.
    std::string unavailable;
};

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
    // May wait up to about 30 ms for data when the queue is empty, so an idle poller does
    // not spin a core; data that arrives meanwhile ends the wait at once.
    virtual FT_STATUS getStatus(std::uint32_t &rxBytes, std::uint32_t &txBytes,
                                std::uint32_t &eventStatus) = 0;
    // Asked for no more than is queued, returns at once with all of it.
    virtual FT_STATUS read(std::uint8_t *buffer, std::uint32_t count, std::uint32_t &got) = 0;
    virtual FT_STATUS write(const std::uint8_t *buffer, std::uint32_t count,
                            std::uint32_t &written) = 0;
    // Releases everything even when the chip no longer answers.
    virtual FT_STATUS close() = 0;
    // The chip's EEPROM, read and decoded (see Eeprom.h). Called with no worker running.
    virtual FT_STATUS readEeprom(EepromContents &) { return FT_OTHER_ERROR; }
    // Writes the words of `image` that differ from what the EEPROM holds.
    virtual FT_STATUS writeEeprom(const std::vector<std::uint8_t> &) { return FT_OTHER_ERROR; }
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::string name() const = 0;
    // Fails (returns false) only when the backend cannot list at all.
    virtual bool list(std::vector<DeviceInfo> &out) = 0;
    // Opens the chip that list() reported as `info`; null with a failure status otherwise.
    virtual std::unique_ptr<Device> open(const DeviceInfo &info, FT_STATUS &status) = 0;
    // Virtual boards can be told to fail these queries; real chips never do.
    virtual bool failsListing() const { return false; }
    virtual bool failsDetail(const DeviceInfo &) const { return false; }
};

} // namespace kdr740::device
