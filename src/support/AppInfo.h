#pragma once

namespace kdr740 {

inline constexpr char kWindowCaption[] = "KDR-740-FIFO-Term V1.1";
// The gap after the first code is U+3000 (ideographic space); error boxes carry this caption.
inline constexpr char kApplicationTitle[] = "PNW-582\u3000KDR-740検査用アプリ";

} // namespace kdr740
