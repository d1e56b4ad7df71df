/*
 * Turns the EEPROM's contents into a warning for the log when channel A would not run as 245 FIFO.
 * eepromPreflightLine reads the chip and hands the result to preflightLine, which needs no device.
 */
#include "PreflightLine.h"

namespace kdr740::eeprom {

namespace {

// Names the command that sets it.
constexpr const char *kAdvice =
    " FIFO modes pass no data until it is set (kdr740-fifo eeprom --set-fifo)";

} // namespace

// Blank and bad checksum are tested before the channel list, because the chip then ignores what
// the image says. An unknown channel type also yields a line.
std::optional<std::string> preflightLine(const device::EepromContents &contents) {
    using device::ChannelType;
    std::string found;
    if (contents.blank)
        found = "blank, so channel A is UART, not 245 FIFO;";
    else if (contents.badChecksum)
        found = "bad checksum, so the chip ignores it and channel A is UART, not 245 FIFO;";
    else if (contents.channels.empty() || contents.channels[0].type == ChannelType::Fifo245)
        return std::nullopt;
    else
        found = std::string("channel A is ") + device::channelTypeName(contents.channels[0].type) +
                ", not 245 FIFO;";
    return "EEPROM: " + found + kAdvice;
}

std::optional<std::string> eepromPreflightLine(FT_HANDLE handle) {
    device::EepromContents contents;
    if (device::readEeprom(handle, contents) != FT_OK)
        return std::nullopt;
    return preflightLine(contents);
}

} // namespace kdr740::eeprom
