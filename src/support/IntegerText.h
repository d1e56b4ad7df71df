// Text to 32-bit integer as the newline-code box accepts it: leading spaces, a sign, then
// decimal digits or hexadecimal ones after "$", "x", "X", "0x" or "0X"; nothing after.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kdr740 {

std::optional<std::int32_t> parseInteger(QStringView text);
// Throws PlatformError naming the text when it is not such a number.
std::int32_t toInteger(const QString &text);

} // namespace kdr740
