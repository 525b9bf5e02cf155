#pragma once

// How a logo's pixels are read for drawing, shared by the frame's stamping
// and the Setup dialog's painted preview, so both follow one rule.
#include "settings/CDibImage.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace imaging {

// The logo pixel rule, as 0xAARRGGBB per pixel: alpha 0 where the image has a
// transparent index and the pixel has that entry's colour (compared by
// colour, so a duplicate palette entry of the same colour is transparent
// too), alpha 255 everywhere else. A 24-bit image has no palette and is
// always opaque.
class LogoPixels {
public:
    explicit LogoPixels(const CDibImage& image) : m_image(image)
    {
        const int bpp = image.GetBpp();
        if (bpp > 8)
            return;
        const RGBQUAD* palette = image.GetPalette();
        const int entries = palette ? image.GetPaletteSize() : 0;
        auto colourAt = [&](int i) {
            const RGBQUAD c = i >= 0 && i < entries ? palette[i] : RGBQUAD{};
            return (uint32_t(c.rgbRed) << 16) | (uint32_t(c.rgbGreen) << 8) | c.rgbBlue;
        };
        const int trans = image.GetTransIndex();
        const uint32_t transColour = colourAt(trans);
        for (int i = 0; i < 256; ++i) {
            const uint32_t c = colourAt(i);
            m_lut[size_t(i)] = trans != -1 && c == transColour ? 0u : 0xFF000000u | c;
        }
        m_opaque = trans == -1;
    }

    bool IsOpaque() const { return m_opaque; }

    // Pixels [x, x + count) of picture row y (counted from the top).
    void Row(int y, int x, int count, uint32_t* out) const
    {
        const uint8_t* p = m_image.GetRow(m_image.GetHeight() - 1 - y);
        switch (m_image.GetBpp()) {
        case 24:
            for (int i = 0; i < count; ++i) {
                const uint8_t* q = p + size_t(x + i) * 3;
                out[i] = 0xFF000000u | (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
            }
            break;
        case 8:
            for (int i = 0; i < count; ++i)
                out[i] = m_lut[p[x + i]];
            break;
        case 4:
            for (int i = 0; i < count; ++i) {
                const int sx = x + i;
                const uint8_t b = p[sx >> 1];
                out[i] = m_lut[(sx & 1) ? (b & 0x0F) : (b >> 4)];
            }
            break;
        case 1:
            for (int i = 0; i < count; ++i) {
                const int sx = x + i;
                out[i] = m_lut[(p[sx >> 3] >> (7 - (sx & 7))) & 1];
            }
            break;
        default:
            std::fill(out, out + count, 0u);
        }
    }

private:
    const CDibImage& m_image;
    std::array<uint32_t, 256> m_lut{};
    bool m_opaque = true;
};

struct Span {
    int first, last; // [first, last)
    bool empty() const { return first >= last; }
};

inline Span Clip(int start, int size, int limit)
{
    return {std::max(0, start), std::min(limit, start + size)};
}

// Source coordinate of destination offset d for a stretch of size dst from
// size src (nearest neighbour, as a colour-on-colour stretch picks).
inline int MapSource(long d, int dst, int src)
{
    return int(d * src / dst);
}

// −1 for a size means the image's own.
inline void UseOwnSizes(int width, int height, int& cx, int& cy, int& cxSrc, int& cySrc)
{
    for (int* w : {&cx, &cxSrc})
        if (*w == -1)
            *w = width;
    for (int* h : {&cy, &cySrc})
        if (*h == -1)
            *h = height;
}


} // namespace imaging
