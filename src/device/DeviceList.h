// The process-wide list of devices: what the last listing saw, and which chips this
// process has open under which handle.
#pragma once

#include "Backend.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kdr740::device {

// Every source of devices this process uses, in listing order.
std::vector<std::unique_ptr<Backend>> makeDefaultBackends();

class DeviceList {
public:
    // Created on first use with makeDefaultBackends(); open devices are closed at exit.
    static DeviceList &instance();

    explicit DeviceList(std::vector<std::unique_ptr<Backend>> backends);
    ~DeviceList();
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;

    // Lists every backend and keeps the result as the snapshot details are read from.
    FT_STATUS createInfoList(std::uint32_t &count);
    // `handle` is this process's handle on that chip, or null when it is not open here.
    FT_STATUS infoDetail(std::uint32_t index, DeviceInfo &info, FT_HANDLE &handle);
    // Lists afresh and opens the chip whose serial is exactly `serial`.
    FT_STATUS openBySerial(const std::string &serial, FT_HANDLE &handle);
    // Why the last failed open on this thread failed, as far as the backend could tell.
    static OpenFailure lastOpenFailure();

    // From now on only the chip at `location` is listed and opened (none: every chip). A
    // command told where its chip is sees that one alone, so opening it by its serial takes
    // it even when its serial is empty or another chip has the same.
    void onlyAt(std::optional<std::string> location);
    // Null for null, unknown and closed handles. The device stays usable by the caller
    // even if another thread closes the handle meanwhile; its calls then just fail.
    std::shared_ptr<Device> find(FT_HANDLE handle) const;
    // The handle is gone afterwards whatever the device reports.
    FT_STATUS close(FT_HANDLE handle);
    void closeAll();

    // Closes everything and lists from `backends` from now on. Handles are never reused,
    // not even across a reset.
    void resetForTests(std::vector<std::unique_ptr<Backend>> backends);

private:
    struct Listed {
        Backend *backend = nullptr;
        DeviceInfo info;
    };
    struct Open {
        std::shared_ptr<Device> device;
        Backend *backend = nullptr;
        std::string key;
    };

    FT_HANDLE handleOf(const Backend *backend, const std::string &key) const;
    bool shown(const DeviceInfo &info) const;
    FT_STATUS closeLocked(FT_HANDLE handle);

    // Serialises listing, opening and closing; held for as long as a backend takes.
    std::mutex backendMutex_;
    std::vector<std::unique_ptr<Backend>> backends_;
    std::vector<Listed> snapshot_;
    std::optional<std::string> onlyAt_;

    // Guards only the handle table, so lookups never wait for a slow listing.
    mutable std::mutex tableMutex_;
    std::map<std::uintptr_t, Open> open_;
    std::uintptr_t nextHandle_ = 1;
};

} // namespace kdr740::device
