// Text from the environment on its way to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace kdr740::device {

// Control characters could move the cursor or recolour the terminal: each becomes '?'.
inline std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += (byte < 0x20 || byte == 0x7f) ? '?' : c;
    }
    return out;
}

} // namespace kdr740::device
