/*
 * Hands out handles for chips and runs listing, opening and closing one at a time across the
 * backends. A listing fills snapshot_, which the detail query reads by index, while an open
 * ignores the snapshot, lists again and files the device in open_ under a fresh counter value.
 * backendMutex_ is taken first and held through backend calls; tableMutex_ nests inside it for
 * short looks at the table, and find() takes only the latter. Taking the two in the other order
 * could deadlock.
 */
#include "DeviceList.h"

#include <cstdlib>
#include <utility>

namespace kdr740::device {

namespace {

// A handle is a counter value cast to a pointer type and is not dereferenced here, so a stale one
// is merely a key that open_ lacks. Counting starts at 1, which keeps null free to mean "not
// open".
std::uintptr_t toKey(FT_HANDLE handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

FT_HANDLE toHandle(std::uintptr_t key) {
    return reinterpret_cast<FT_HANDLE>(key);
}

// One per thread, so an open failing elsewhere can't replace the reason before this thread reads
// it.
thread_local OpenFailure lastFailure = OpenFailure::Unknown;

} // namespace

bool validLocation(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return false;
    // One to three digits: "1-" fails on its empty part and "1234-1" on its length.
    auto number = [](std::string_view part) {
        return !part.empty() && part.size() <= 3 &&
               part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!number(text.substr(0, dash)))
        return false;
    std::string_view ports = text.substr(dash + 1);
    for (;;) {
        const std::size_t dot = ports.find('.');
        // Without a dot left, substr() takes the whole rest, so the last part is checked before
        // the loop ends. "1-1.4" checks "1", then "1", then "4"; "1-1." fails on the empty tail.
        if (!number(ports.substr(0, dot)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        ports.remove_prefix(dot + 1);
    }
}

DeviceList &DeviceList::instance() {
    // Never destroyed: devices may still be closed from atexit after other statics are
    // gone, and backends must outlive them.
    static DeviceList *list = [] {
        auto *created = new DeviceList(makeDefaultBackends());
        std::atexit([] { DeviceList::instance().closeAll(); });
        return created;
    }();
    return *list;
}

DeviceList::DeviceList(std::vector<std::unique_ptr<Backend>> backends)
    : backends_(std::move(backends)) {}

DeviceList::~DeviceList() {
    closeAll();
}

FT_STATUS DeviceList::createInfoList(std::uint32_t &count) {
    std::lock_guard lock(backendMutex_);
    // Cleared before any backend is asked: after a failed listing infoDetail() finds no index
    // valid, and `count` keeps the caller's value.
    snapshot_.clear();
    std::vector<Listed> listed;
    for (const auto &backend : backends_) {
        std::vector<DeviceInfo> infos;
        const FT_STATUS status = backend->list(infos);
        if (status != FT_OK)
            return status;
        for (auto &info : infos)
            if (shown(info))
                listed.push_back({backend.get(), std::move(info)});
    }
    snapshot_ = std::move(listed);
    count = static_cast<std::uint32_t>(snapshot_.size());
    return FT_OK;
}

FT_STATUS DeviceList::infoDetail(std::uint32_t index, DeviceInfo &info, FT_HANDLE &handle) {
    std::lock_guard lock(backendMutex_);
    if (index >= snapshot_.size())
        return FT_DEVICE_NOT_FOUND;
    const Listed &listed = snapshot_[index];
    if (listed.info.detailStatus != FT_OK)
        return listed.info.detailStatus;
    info = listed.info;
    // Looked up now and not kept in the snapshot, so a chip opened or closed since the listing
    // shows its present state.
    handle = handleOf(listed.backend, listed.info.key);
    return FT_OK;
}

FT_STATUS DeviceList::openBySerial(const std::string &serial, FT_HANDLE &handle) {
    std::lock_guard lock(backendMutex_);
    lastFailure = OpenFailure::Unknown;
    bool sawOpenMatch = false;
    for (const auto &backend : backends_) {
        // Whatever the listing query reports, what it saw can be opened.
        std::vector<DeviceInfo> infos;
        backend->list(infos);
        for (const DeviceInfo &info : infos) {
            if (info.serial != serial || !shown(info))
                continue;
            // A match already open here is passed over and the search goes on. With two chips of
            // the same serial, the first call opens one, the second the other, and a third gets
            // FT_DEVICE_NOT_OPENED with Busy as the reason.
            if (handleOf(backend.get(), info.key) != nullptr) {
                sawOpenMatch = true;
                continue;
            }
            FT_STATUS status = FT_DEVICE_NOT_OPENED;
            OpenFailure why = OpenFailure::Unknown;
            std::unique_ptr<Device> device = backend->open(info, status, why);
            // The first match not yet open decides; later ones aren't tried. A null device with
            // FT_OK becomes a failure, so success always comes with a handle.
            if (!device) {
                lastFailure = why;
                return status == FT_OK ? FT_DEVICE_NOT_OPENED : status;
            }
            // Taken only once the backend has opened the chip, so find() on other threads doesn't
            // wait for a slow open.
            std::lock_guard tableLock(tableMutex_);
            const std::uintptr_t key = nextHandle_++;
            open_[key] = Open{std::move(device), backend.get(), info.key};
            handle = toHandle(key);
            return FT_OK;
        }
    }
    if (sawOpenMatch)
        lastFailure = OpenFailure::Busy; // open in this process already
    return sawOpenMatch ? FT_DEVICE_NOT_OPENED : FT_DEVICE_NOT_FOUND;
}

OpenFailure DeviceList::lastOpenFailure() {
    return lastFailure;
}

void DeviceList::onlyAt(std::optional<std::string> location) {
    std::lock_guard lock(backendMutex_);
    onlyAt_ = std::move(location);
}

bool DeviceList::shown(const DeviceInfo &info) const {
    return !onlyAt_ || info.location == *onlyAt_;
}

std::shared_ptr<Device> DeviceList::find(FT_HANDLE handle) const {
    std::lock_guard lock(tableMutex_);
    const auto it = open_.find(toKey(handle));
    return it == open_.end() ? nullptr : it->second.device;
}

FT_STATUS DeviceList::close(FT_HANDLE handle) {
    std::lock_guard lock(backendMutex_);
    return closeLocked(handle);
}

void DeviceList::closeAll() {
    std::lock_guard lock(backendMutex_);
    // The keys are copied first because closeLocked() erases from open_ and locks tableMutex_
    // itself, which is not recursive.
    std::vector<std::uintptr_t> keys;
    {
        std::lock_guard tableLock(tableMutex_);
        for (const auto &entry : open_)
            keys.push_back(entry.first);
    }
    for (std::uintptr_t key : keys)
        closeLocked(toHandle(key));
}

void DeviceList::resetForTests(std::vector<std::unique_ptr<Backend>> backends) {
    // Comes before the lock, since closeAll() takes backendMutex_ too, and before the old backends
    // are destroyed, since they must outlive their devices.
    closeAll();
    std::lock_guard lock(backendMutex_);
    snapshot_.clear();
    onlyAt_.reset();
    backends_ = std::move(backends);
}

FT_HANDLE DeviceList::handleOf(const Backend *backend, const std::string &key) const {
    std::lock_guard lock(tableMutex_);
    for (const auto &[handle, entry] : open_) {
        // Keys are unique only within a backend, so both must match.
        if (entry.backend == backend && entry.key == key)
            return toHandle(handle);
    }
    return nullptr;
}

// The caller holds backendMutex_. The entry leaves the table before the device closes, so a second
// close gets FT_INVALID_HANDLE and lookups don't wait for the chip.
FT_STATUS DeviceList::closeLocked(FT_HANDLE handle) {
    std::shared_ptr<Device> device;
    {
        std::lock_guard lock(tableMutex_);
        const auto it = open_.find(toKey(handle));
        if (it == open_.end())
            return FT_INVALID_HANDLE;
        device = std::move(it->second.device);
        open_.erase(it);
    }
    return device->close();
}

} // namespace kdr740::device
