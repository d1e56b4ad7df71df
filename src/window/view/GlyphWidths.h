// Advance widths of characters in the view's font, in 1/64 pixel, for wrapping and placing
// the caret. Kerning is off in the view's font, so a row's width is the sum of its parts.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QHash>

#include <array>
#include <cstdint>

namespace kdr740::view {

class GlyphWidths {
public:
    static constexpr int kUnit = 64;

    explicit GlyphWidths(const QFont &font);

    static qreal pixels(int units) { return qreal(units) / kUnit; }

    int latin1(std::uint8_t c) const { return latin1_[c]; }
    // Any code point; controls other than the line break take the width of a space.
    int of(char32_t codePoint);

private:
    int measure(char32_t codePoint) const;

    QFontMetricsF metrics_;
    std::array<int, 256> latin1_{};
    QHash<char32_t, int> others_;
};

// Controls are drawn as spaces: they have no glyph of their own.
inline bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

} // namespace kdr740::view
