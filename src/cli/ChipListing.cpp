/*
 * Lists the attached chips through the shared device list, and narrows that list to one location
 * for a board command. ChipAtLocation::select() sets the filter before it calls listChips(), so
 * only the wanted chip can turn up, and the destructor lifts the filter again.
 */
#include "ChipListing.h"

#include "DeviceList.h"

namespace kdr740::cli {

std::optional<std::vector<device::DeviceInfo>> listChips() {
    auto &devices = device::DeviceList::instance();
    std::uint32_t count = 0;
    if (devices.createInfoList(count) != FT_OK)
        return std::nullopt;
    std::vector<device::DeviceInfo> chips;
    for (std::uint32_t index = 0; index < count; ++index) {
        device::DeviceInfo info;
        FT_HANDLE handle = nullptr;
        // A chip whose details cannot be read is skipped, so the result can hold fewer than count.
        if (devices.infoDetail(index, info, handle) == FT_OK)
            chips.push_back(std::move(info));
    }
    return chips;
}

QString vidPid(std::uint32_t id) {
    // The high half comes first: 0x04036014 gives "0403:6014".
    return QStringLiteral("%1:%2")
        .arg(id >> 16, 4, 16, QChar(u'0'))
        .arg(id & 0xFFFF, 4, 16, QChar(u'0'));
}

QString speedName(device::UsbSpeed speed) {
    switch (speed) {
    case device::UsbSpeed::High:
        return QStringLiteral("high");
    case device::UsbSpeed::Full:
        return QStringLiteral("full");
    case device::UsbSpeed::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

ChipAtLocation::~ChipAtLocation() {
    if (active_)
        device::DeviceList::instance().onlyAt(std::nullopt);
}

bool ChipAtLocation::select(Invocation &invocation, QString &error) {
    device::DeviceList::instance().onlyAt(invocation.location.toStdString());
    // Set before anything can fail, so the destructor lifts the filter after an error too.
    active_ = true;
    const auto chips = listChips();
    if (!chips) {
        error = QStringLiteral("the chips cannot be listed");
        return false;
    }
    if (chips->empty()) {
        error = QStringLiteral("no chip at %1 ('kdr740-fifo list' shows where each one sits)")
                    .arg(invocation.location);
        return false;
    }
    invocation.serial = QString::fromStdString(chips->front().serial);
    return true;
}

} // namespace kdr740::cli
