// The KDR740_VIRTUAL_DEVICES syntax.
#include "PeerLink.h"
#include "Printable.h"
#include "VirtualBoards.h"

#include <array>
#include <charconv>
#include <string_view>

namespace kdr740::device {

namespace {

// The names that fail= accepts. The 12 must match the list: a slot to spare would hold an empty
// name, and a bare "fail=" would then pass as a known function.
constexpr std::array<std::string_view, 12> kFunctionNames = {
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

// Cuts blanks off both ends without copying: the result is a view into the caller's text.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks has no first character to keep; without this return, substr()
    // would be given npos and throw.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part, so
// callers may take front() without a check. The parts are views and stay valid only as long as the
// text they were cut from.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        // For the last part `at` is npos, which makes the length far too large; substr() then
        // stops at the end of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

bool parseId(std::string_view text, std::uint32_t &id) {
    if (!text.starts_with("0x") && !text.starts_with("0X"))
        return false;
    // from_chars takes no "0x" prefix in base 16, so it has to go first. Eight digits just fill
    // the 32 bits: 0x04036014 is VID 0x0403 and PID 0x6014.
    text.remove_prefix(2);
    if (text.empty() || text.size() > 8)
        return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
    // from_chars stops at the first character that is no digit and still reports success, so the
    // end must be compared as well; "0x12g4" would otherwise pass as 0x12.
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool parseFailing(std::string_view text, std::set<std::string> &failing, std::string &error) {
    // An empty part matches no name, so "fail=" and "fail=FT_Read+" are refused. A name given
    // twice is harmless, as the set keeps it once.
    for (const std::string_view name : split(text, '+')) {
        bool known = false;
        for (const std::string_view candidate : kFunctionNames)
            known = known || candidate == name;
        if (!known) {
            error = std::string("unknown function \"") + printable(name) + "\" in fail=";
            return false;
        }
        failing.insert(std::string(name));
    }
    return true;
}

// Takes the whole text as a decimal number or fails: a sign or a blank is not accepted, a value
// beyond 64 bits sets ec, and trailing text leaves ptr short of the end. Zero passes, so callers
// that cannot use it must test for it.
bool parseCount(std::string_view text, std::uint64_t &value) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// "N/M" with 1 <= N <= maxN and 1 <= M.
bool parseEvery(std::string_view text, std::uint64_t maxN, PatternStreamConfig::Every &every,
                std::string &error) {
    const std::size_t slash = text.find('/');
    // The test for npos must come first, because slash + 1 would wrap to 0 without it. "3/1000"
    // gives n = 3 and m = 1000; "1/2/3" fails, since "2/3" is not a whole number. A failure can
    // leave `every` half filled, which does not matter because parse() drops that config.
    if (slash == std::string_view::npos || !parseCount(text.substr(0, slash), every.n) ||
        !parseCount(text.substr(slash + 1), every.m) || every.n == 0 || every.m == 0) {
        error = "must be N/M with whole numbers above 0";
        return false;
    }
    if (every.n > maxN) {
        error = "N must be at most " + std::to_string(maxN);
        return false;
    }
    return true;
}

bool parseEeprom(std::string_view text, VirtualBoardConfig &config, std::string &error) {
    const std::size_t colon = text.find(':');
    // Without a colon the length is npos and the whole text is the kind, so "uart" and
    // "uart:FT2232H" both give "uart" here.
    const std::string_view kind = text.substr(0, colon);
    if (kind == "fifo")
        config.eeprom = EepromKind::Fifo;
    else if (kind == "uart")
        config.eeprom = EepromKind::Uart;
    else if (kind == "unknown")
        config.eeprom = EepromKind::UnknownType;
    else if (kind == "blank")
        config.eeprom = EepromKind::Blank;
    else if (kind == "badsum")
        config.eeprom = EepromKind::BadChecksum;
    else if (kind == "none")
        config.eeprom = EepromKind::None;
    else {
        error = std::string("eeprom must be fifo, uart, unknown, blank, badsum or none, not \"") +
                printable(kind) + "\"";
        return false;
    }
    if (colon == std::string_view::npos)
        return true;
    // A colon promises a chip name, so "fifo:" is refused; without the colon the config keeps the
    // chip it had.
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

bool parsePattern(std::string_view text, PatternStreamConfig &stream, std::string &error) {
    const std::vector<std::string_view> parts = split(text, '+');
    const auto pattern = check::patternNamed(parts.front());
    // A name that stands for Pattern::None is refused along with the unknown ones, so a stream
    // accepted here has a real pattern.
    if (!pattern || *pattern == check::Pattern::None) {
        error = "unknown pattern \"" + printable(parts.front()) +
                "\" (counter8, counter16, counter32, prbs7, prbs15, prbs23, prbs31)";
        return false;
    }
    stream.pattern = *pattern;
    // Variants are applied from left to right over the stream's settings, so the later of two
    // opposites wins: "msb+lsb" ends with msbFirst false.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "msb")
            stream.variant.msbFirst = true;
        else if (parts[i] == "lsb")
            stream.variant.msbFirst = false;
        else if (parts[i] == "inverted")
            stream.variant.inverted = true;
        else if (parts[i] == "le")
            stream.variant.bigEndian = false;
        else if (parts[i] == "be")
            stream.variant.bigEndian = true;
        else {
            error = "unknown pattern variant \"" + printable(parts[i]) +
                    "\" (msb, lsb, inverted, le, be)";
            return false;
        }
    }
    return true;
}

// The keys of a pattern board.
bool parseStreamOption(std::string_view key, std::string_view value, PatternStreamConfig &stream,
                       std::string &error) {
    std::string reason;
    bool ok = true;
    if (key == "pattern") {
        return parsePattern(value, stream, error);
    } else if (key == "rate") {
        // The fixed format leaves out exponents: "1e3" stops at the "e" and fails the end check
        // below, while "2.5" is read whole.
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(),
                                               stream.rate, std::chars_format::fixed);
        // from_chars can also read "nan" and "inf". The two range checks refuse them, as NaN is
        // not above 0 and infinity is above 1000.
        ok = !value.empty() && ec == std::errc() && ptr == value.data() + value.size() &&
             stream.rate > 0 && stream.rate <= 1000;
        reason = "must be a number of MB/s above 0 and at most 1000";
    } else if (key == "count") {
        ok = parseCount(value, stream.count) && stream.count > 0;
        reason = "must be a whole number above 0";
    } else if (key == "drop") {
        // A drop is generated and thrown away while the board's lock is held: a bound keeps
        // that to milliseconds, so the board never holds up a stop.
        ok = parseEvery(value, std::uint64_t{1} << 24, stream.drop, reason);
    } else if (key == "repeat") {
        ok = parseEvery(value, 65536, stream.repeat, reason);
        // Looked at only if parseEvery() succeeded, so that its own reason is not overwritten.
        // "8/4" gets through there and is refused here.
        if (ok && stream.repeat.n > stream.repeat.m) {
            ok = false;
            reason = "N must be at most M";
        }
    } else if (key == "flip") {
        ok = parseCount(value, stream.flip) && stream.flip > 0;
        reason = "must be a whole number above 0";
    } else {
        // This branch takes "stall" without testing for it, N being milliseconds and so at most
        // one minute. It relies on isStreamKey() letting no other key through: a key added there
        // needs its own branch above, or it is read as a stall.
        ok = parseEvery(value, 60000, stream.stall, reason);
    }
    if (!ok)
        error = std::string(key) + "=" + reason;
    return ok;
}

bool isStreamKey(std::string_view key) {
    return key == "pattern" || key == "rate" || key == "count" || key == "drop" ||
           key == "repeat" || key == "flip" || key == "stall";
}

// Declared ahead because parseOption() hands it the keys left over, while its body comes after.
bool parseBusOption(std::string_view key, std::string_view value, VirtualBoardConfig &config,
                    std::string &error);

// The keys for what the host writes: the board's check, how much it takes, and faults on
// the way in and, for a loopback, on the way out.
bool isInboundKey(std::string_view key) {
    // The prefixes match any ending, so a misspelled "in-dorp" also goes to parseInboundOption(),
    // which reports it as an unknown key.
    return key == "expect" || key == "take" || key.starts_with("in-") || key.starts_with("out-");
}

bool parseInboundOption(std::string_view key, std::string_view value, VirtualBoardConfig &config,
                        std::string &error) {
    std::string reason;
    bool ok = true;
    if (key == "expect") {
        const auto pattern = check::patternNamed(value);
        if (pattern && *pattern != check::Pattern::None) {
            config.expect = *pattern;
            return true;
        }
        error = "unknown pattern \"" + printable(value) +
                "\" (counter8, counter16, counter32, prbs7, prbs15, prbs23, prbs31)";
        return false;
    }
    if (key == "take") {
        std::uint64_t bytes = 0;
        if (parseCount(value, bytes)) {
            // Zero is accepted here, unlike in the other counts, and differs from leaving take=
            // out: the optional is then set, to a limit of 0 bytes.
            config.take = bytes;
            return true;
        }
        error = "take=must be a whole number";
        return false;
    }
    // "expect" and "take" have returned by now, so the key starts with "in-" or "out-". Dropping 3
    // or 4 characters leaves the bare fault name, "out-flip" becoming "flip", and one set of
    // branches serves both directions.
    const bool in = key.starts_with("in-");
    ByteFaults &faults = in ? config.faultsIn : config.faultsOut;
    const std::string_view fault = key.substr(in ? 3 : 4);
    if (fault == "drop") {
        ok = parseEvery(value, std::uint64_t{1} << 24, faults.drop, reason);
    } else if (fault == "repeat") {
        ok = parseEvery(value, 65536, faults.repeat, reason);
        if (ok && faults.repeat.n > faults.repeat.m) {
            ok = false;
            reason = "N must be at most M";
        }
    } else if (fault == "flip") {
        ok = parseCount(value, faults.flip) && faults.flip > 0;
        reason = "must be a whole number above 0";
    } else if (fault == "extra") {
        ok = parseEvery(value, std::uint64_t{1} << 24, faults.extra, reason);
    } else if (fault == "map") {
        using Map = ByteFaults::Map;
        ok = true;
        if (value == "invert")
            faults.map = Map::Invert;
        else if (value == "reverse")
            faults.map = Map::Reverse;
        else if (value == "swap")
            faults.map = Map::Swap;
        else {
            ok = false;
            reason = "must be invert, reverse or swap";
        }
    } else {
        error = std::string("unknown key \"") + printable(key) + "\"";
        return false;
    }
    if (!ok)
        error = std::string(key) + "=" + reason;
    return ok;
}

// Sends one key to the parser of its group. A false return must come with a text in `error`,
// because parse() tells a bad entry by that text.
bool parseOption(std::string_view key, std::string_view value, VirtualBoardConfig &config,
                 std::string &error) {
    if (key == "peer") {
        PeerAddress address;
        // The parsed address is thrown away: this call only makes a bad address fail now, as a bad
        // entry, and the config keeps the text.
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
    if (isStreamKey(key)) {
        // Whichever pattern-board key comes first creates the stream, so "rate=20,pattern=prbs7"
        // works in either order. parseEntry() checks at the end that pattern= was among them.
        if (!config.stream)
            config.stream.emplace();
        return parseStreamOption(key, value, *config.stream, error);
    }
    if (isInboundKey(key))
        return parseInboundOption(key, value, config, error);
    if (key == "eeprom")
        return parseEeprom(value, config, error);
    // Must stay last: parseBusOption() calls a key it does not know unknown, so a group tested
    // after it would not be reached.
    return parseBusOption(key, value, config, error);
}

// Where the board sits and how the host may reach it.
bool parseBusOption(std::string_view key, std::string_view value, VirtualBoardConfig &config,
                    std::string &error) {
    if (key == "part") {
        // The part is stored as its size in bytes; 0 stands for "none", which is a setting and not
        // a failure.
        if (value == "93C46")
            config.eepromPart = 128;
        else if (value == "93C56")
            config.eepromPart = 256;
        else if (value == "93C66")
            config.eepromPart = 512;
        else if (value == "none")
            config.eepromPart = 0;
        else {
            error = "part must be 93C46, 93C56, 93C66 or none, not \"" + printable(value) + "\"";
            return false;
        }
        return true;
    }
    if (key == "serial") {
        // The entry's first field stays in config.serial even so, and still counts when parse()
        // looks for duplicates.
        if (value == "none") {
            config.hasSerial = false;
            return true;
        }
        error = "serial= takes only none (the entry's first field is the serial)";
        return false;
    }
    if (key == "location") {
        if (validLocation(value)) {
            config.location = std::string(value);
            return true;
        }
        error = "location must be BUS-PORT[.PORT...], not \"" + printable(value) + "\"";
        return false;
    }
    if (key == "speed") {
        if (value == "high" || value == "full") {
            config.speed = value == "high" ? UsbSpeed::High : UsbSpeed::Full;
            return true;
        }
        error = "speed must be high or full, not \"" + printable(value) + "\"";
        return false;
    }
    if (key == "driver") {
        if (!value.empty()) {
            config.kernelDriver = std::string(value);
            return true;
        }
        error = "driver= wants a name";
        return false;
    }
    if (key == "access") {
        if (value == "denied" || value == "busy") {
            config.denied = value == "denied" ? OpenFailure::NoPermission : OpenFailure::Busy;
            return true;
        }
        error = "access must be denied or busy, not \"" + printable(value) + "\"";
        return false;
    }
    error = std::string("unknown key \"") + printable(key) + "\"";
    return false;
}

// Fills `config` from one trimmed entry, then checks the combinations. Those checks wait until all
// fields are read, so the order of the keys does not matter.
bool parseEntry(std::string_view entry, VirtualBoardConfig &config, std::string &error) {
    const std::vector<std::string_view> fields = split(entry, ',');
    config.serial = std::string(trim(fields.front()));
    if (config.serial.empty()) {
        error = "missing serial";
        return false;
    }
    // Views into `entry`, which outlives this set. It also records which keys were written out,
    // something the config cannot tell where a default has the same value.
    std::set<std::string_view> seen;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::string_view field = trim(fields[i]);
        // Only the first '=' separates, so a value may hold more of them: "desc=a=b" gives "a=b".
        // A ',' or ';' cannot be part of a value, as the text was split at those before.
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
    // A stream without the key pattern= was created by one of the others, as in "A1,rate=20".
    if (config.stream && !seen.count("pattern")) {
        error = "rate=, count= and the faults need pattern=";
        return false;
    }
    if (!config.hasSerial && config.location.empty()) {
        error = "serial=none needs location=, or nothing could reach the board";
        return false;
    }
    // Asks `seen` and not config.peer, which reads "loopback" by default too. Even an explicit
    // peer=loopback is therefore refused next to pattern=.
    if (config.stream && seen.count("peer")) {
        error = "a board with pattern= has no peer=";
        return false;
    }
    if (config.faultsOut.any() && (config.stream || config.expect || seen.count("peer"))) {
        error = "out- faults are on a loopback's echo: no pattern=, expect= or peer=";
        return false;
    }
    return true;
}

} // namespace

namespace VirtualBoards {

// Appends to `out` without looking at what it already holds: duplicates are looked for within this
// text alone.
bool parse(const std::string &text, std::vector<VirtualBoardConfig> &out, std::string &error) {
    error.clear();
    std::set<std::string> serials;
    for (const std::string_view rawEntry : split(text, ';')) {
        const std::string_view entry = trim(rawEntry);
        // Allows a trailing ';', blank entries and an empty text without a message.
        if (entry.empty())
            continue;
        // A fresh config for each entry, so whatever a failed one had already set is lost with it.
        VirtualBoardConfig config;
        std::string reason;
        // The serial is claimed only once its entry has parsed: after a bad entry for "A1", a good
        // one for "A1" still counts. Of two good ones the first wins.
        if (parseEntry(entry, config, reason) && !serials.insert(config.serial).second)
            reason = std::string("serial \"") + printable(config.serial) + "\" given twice";
        // An empty reason is what lets an entry through.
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
