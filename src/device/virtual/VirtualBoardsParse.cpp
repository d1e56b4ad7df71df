// The KDR740_VIRTUAL_DEVICES syntax.
#include "PeerLink.h"
#include "Printable.h"
#include "VirtualBoards.h"

#include <array>
#include <charconv>
#include <string_view>

namespace kdr740::device {

namespace {

constexpr std::array<std::string_view, 12> functionNames = {
    "FT_CreateDeviceInfoList",
    "FT_GetDeviceInfoDetail",
    "FT_OpenEx",
    "FT_SetBitMode",
    "FT_SetLatencyTimer",
    "FT_SetUSBParameters",
    "FT_SetFlowControl",
    "FT_Close",
    "FT_Purge",
    "FT_GetStatus",
    "FT_Read",
    "FT_Write",
};

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

bool parseId(std::string_view text, std::uint32_t &id) {
    if (!text.starts_with("0x") && !text.starts_with("0X"))
        return false;
    text.remove_prefix(2);
    if (text.empty() || text.size() > 8)
        return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool parseFailing(std::string_view text, std::set<std::string> &failing, std::string &error) {
    for (const std::string_view name : split(text, '+')) {
        bool known = false;
        for (const std::string_view candidate : functionNames)
            known = known || candidate == name;
        if (!known) {
            error = std::string("unknown function \"") + printable(name) + "\" in fail=";
            return false;
        }
        failing.insert(std::string(name));
    }
    return true;
}

bool parseEeprom(std::string_view text, VirtualBoardConfig &config, std::string &error) {
    const std::size_t colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    if (kind == "fifo")
        config.eeprom = EepromKind::Fifo;
    else if (kind == "uart")
        config.eeprom = EepromKind::Uart;
    else if (kind == "blank")
        config.eeprom = EepromKind::Blank;
    else if (kind == "badsum")
        config.eeprom = EepromKind::BadChecksum;
    else if (kind == "none")
        config.eeprom = EepromKind::None;
    else {
        error = std::string("eeprom must be fifo, uart, blank, badsum or none, not \"") +
                printable(kind) + "\"";
        return false;
    }
    if (colon == std::string_view::npos)
        return true;
    const std::string_view chip = text.substr(colon + 1);
    if (chip == "FT232H")
        config.chip = ChipType::Ft232H;
    else if (chip == "FT2232H")
        config.chip = ChipType::Ft2232H;
    else {
        error =
            std::string("eeprom chip must be FT232H or FT2232H, not \"") + printable(chip) + "\"";
        return false;
    }
    return true;
}

bool parseOption(std::string_view key, std::string_view value, VirtualBoardConfig &config,
                 std::string &error) {
    if (key == "peer") {
        PeerAddress address;
        if (!parsePeerAddress(std::string(value), address, error))
            return false;
        config.peer = std::string(value);
        return true;
    }
    if (key == "desc") {
        config.description = std::string(value);
        return true;
    }
    if (key == "id") {
        if (parseId(value, config.id))
            return true;
        error = "id must be 0x followed by up to 8 hex digits";
        return false;
    }
    if (key == "fail")
        return parseFailing(value, config.failing, error);
    if (key == "eeprom")
        return parseEeprom(value, config, error);
    error = std::string("unknown key \"") + printable(key) + "\"";
    return false;
}

bool parseEntry(std::string_view entry, VirtualBoardConfig &config, std::string &error) {
    const std::vector<std::string_view> fields = split(entry, ',');
    config.serial = std::string(trim(fields.front()));
    if (config.serial.empty()) {
        error = "missing serial";
        return false;
    }
    std::set<std::string_view> seen;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::string_view field = trim(fields[i]);
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos) {
            error = std::string("\"") + printable(field) + "\" is not key=value";
            return false;
        }
        const std::string_view key = trim(field.substr(0, equals));
        if (!seen.insert(key).second) {
            error = std::string("key \"") + printable(key) + "\" given twice";
            return false;
        }
        if (!parseOption(key, trim(field.substr(equals + 1)), config, error))
            return false;
    }
    return true;
}

} // namespace

namespace VirtualBoards {

bool parse(const std::string &text, std::vector<VirtualBoardConfig> &out, std::string &error) {
    error.clear();
    std::set<std::string> serials;
    for (const std::string_view rawEntry : split(text, ';')) {
        const std::string_view entry = trim(rawEntry);
        if (entry.empty())
            continue;
        VirtualBoardConfig config;
        std::string reason;
        if (parseEntry(entry, config, reason) && !serials.insert(config.serial).second)
            reason = std::string("serial \"") + printable(config.serial) + "\" given twice";
        if (!reason.empty()) {
            if (!error.empty())
                error += '\n';
            error += std::string("ignored entry \"") + printable(entry) + "\": " + reason;
            continue;
        }
        out.push_back(std::move(config));
    }
    return error.empty();
}

} // namespace VirtualBoards

} // namespace kdr740::device
