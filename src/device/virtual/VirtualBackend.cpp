/*
 * Keeps the process's virtual boards in one locked list and serves them to the device list as a
 * Backend. Listing works on a copy of the list and asks each board to describe itself; opening
 * finds the board by the key that the listing gave out and leaves the rest to the board. The
 * VirtualBoards functions change the same list, so a board added or removed there shows in the
 * next listing. The lock covers the list alone, as boards guard their own state.
 */
#include "VirtualBackend.h"

#include "Printable.h"
#include "VirtualBoardImpl.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace kdr740::device {

namespace {

constexpr const char *kEnvironmentVariable = "KDR740_VIRTUAL_DEVICES";

class Registry {
public:
    // Boards from the environment are added on first use.
    static Registry &instance() {
        // Never destroyed: devices closed at exit still reach their boards.
        static Registry *registry = [] {
            // Filled through its own pointer, because a call to instance() from here would
            // re-enter the initialiser still running. Other threads arriving meanwhile wait until
            // the environment's boards are in.
            auto *created = new Registry;
            created->loadEnvironment();
            return created;
        }();
        return *registry;
    }

    // A board with the same serial is replaced and the new one goes to the end: with A and B
    // listed, adding A again gives B, A. A device open on the old board keeps that board alive.
    std::shared_ptr<VirtualBoardImpl> add(VirtualBoardConfig config) {
        auto board = std::make_shared<VirtualBoardImpl>(std::move(config));
        std::lock_guard lock(mutex_);
        removeLocked(board->config().serial);
        boards_.push_back(board);
        return board;
    }

    void remove(const std::string &serial) {
        std::lock_guard lock(mutex_);
        removeLocked(serial);
    }

    void clear() {
        std::lock_guard lock(mutex_);
        boards_.clear();
    }

    std::vector<std::shared_ptr<VirtualBoardImpl>> boards() const {
        std::lock_guard lock(mutex_);
        return boards_;
    }

    std::shared_ptr<VirtualBoardImpl> find(const std::string &serial) const {
        std::lock_guard lock(mutex_);
        for (const auto &board : boards_) {
            if (board->config().serial == serial)
                return board;
        }
        return nullptr;
    }

private:
    void loadEnvironment() {
        const char *text = std::getenv(kEnvironmentVariable);
        if (!text)
            return;
        std::vector<VirtualBoardConfig> configs;
        std::string error;
        if (!VirtualBoards::parse(text, configs, error)) {
            // The error may hold several lines, and printable() would turn the breaks into '?', so
            // each is printed by itself. For two lines of two characters, start goes 0, 3, 6 and
            // the loop ends, as 6 is past the size of 5.
            std::size_t start = 0;
            while (start <= error.size()) {
                const std::size_t end = std::min(error.find('\n', start), error.size());
                std::cerr << kEnvironmentVariable << ": "
                          << printable(std::string_view(error).substr(start, end - start)) << '\n';
                start = end + 1;
            }
        }
        for (VirtualBoardConfig &config : configs) {
            config.record = false;
            add(std::move(config));
        }
    }

    void removeLocked(const std::string &serial) {
        std::erase_if(boards_, [&](const auto &board) { return board->config().serial == serial; });
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<VirtualBoardImpl>> boards_;
};

class VirtualBackend : public Backend {
public:
    // A board told to fail the listing fails it for every board, as the query is one call;
    // one told to fail the detail query fails it for its own entry.
    FT_STATUS list(std::vector<DeviceInfo> &out) override {
        FT_STATUS status = FT_OK;
        for (const auto &board : Registry::instance().boards()) {
            DeviceInfo info = board->info();
            if (board->fails("FT_GetDeviceInfoDetail"))
                info.detailStatus = FT_OTHER_ERROR;
            if (board->fails("FT_CreateDeviceInfoList"))
                status = FT_OTHER_ERROR;
            out.push_back(std::move(info));
        }
        return status;
    }

    std::unique_ptr<Device> open(const DeviceInfo &info, FT_STATUS &status,
                                 OpenFailure &why) override {
        // The key is the configured serial even when the board hides its serial from the listing,
        // so such a board can still be opened.
        const auto board = Registry::instance().find(info.key);
        if (!board) {
            status = FT_DEVICE_NOT_FOUND;
            return nullptr;
        }
        return board->open(status, why);
    }
};

} // namespace

std::unique_ptr<Backend> makeVirtualBackend() {
    return std::make_unique<VirtualBackend>();
}

namespace VirtualBoards {

std::shared_ptr<VirtualBoard> add(const VirtualBoardConfig &config) {
    return Registry::instance().add(config);
}

void remove(const std::string &serial) {
    Registry::instance().remove(serial);
}

void clear() {
    Registry::instance().clear();
}

} // namespace VirtualBoards

} // namespace kdr740::device
