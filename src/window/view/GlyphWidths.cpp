/*
 * Measures characters of one font in whole 1/64 pixels, the first 256 up front and the others on
 * first use, and answers from those tables.
 */
#include "GlyphWidths.h"

#include <cmath>

namespace kdr740::view {

GlyphWidths::GlyphWidths(const QFont &font) : metrics_(font) {
    for (int c = 0; c < 256; ++c)
        latin1_[std::size_t(c)] = measure(char32_t(c));
}

int GlyphWidths::measure(char32_t codePoint) const {
    if (isControl(codePoint))
        codePoint = u' ';
    const char32_t one[1] = {codePoint};
    // Rounded once per character: an advance of 7.3 pixels becomes 467 units.
    return int(std::lround(metrics_.horizontalAdvance(QString::fromUcs4(one, 1)) * kUnit));
}

int GlyphWidths::of(char32_t codePoint) {
    if (codePoint < 256)
        return latin1_[codePoint];
    auto found = others_.constFind(codePoint);
    if (found != others_.constEnd())
        return *found;
    const int width = measure(codePoint);
    others_.insert(codePoint, width);
    return width;
}

} // namespace kdr740::view
