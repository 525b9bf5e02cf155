#include "imaging/FrameSurface.h"
#include "settings/CDibImage.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <algorithm>
#include <array>
#include <vector>

namespace {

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

Span Clip(int start, int size, int limit)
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
void UseOwnSizes(int width, int height, int& cx, int& cy, int& cxSrc, int& cySrc)
{
    for (int* w : {&cx, &cxSrc})
        if (*w == -1)
            *w = width;
    for (int* h : {&cy, &cySrc})
        if (*h == -1)
            *h = height;
}

} // namespace

int CDibImage::Draw(FrameSurface* pDC, int x, int y, int cx, int cy, int xSrc, int ySrc, int cxSrc, int cySrc) const
{
    UseOwnSizes(GetWidth(), GetHeight(), cx, cy, cxSrc, cySrc);
    if (!IsValid() || !pDC || !pDC->IsValid())
        return 0;
    if (cx <= 0 || cy <= 0 || cxSrc <= 0 || cySrc <= 0)
        return 0;

    const Span dx = Clip(x, cx, pDC->width), dy = Clip(y, cy, pDC->height);
    const Span sxs = Clip(xSrc, cxSrc, GetWidth());
    if (dx.empty() || dy.empty() || sxs.empty())
        return 1;

    const LogoPixels pixels(*this);
    std::vector<uint32_t> line(size_t(sxs.last - sxs.first));
    int convertedRow = -1;
    for (int ty = dy.first; ty < dy.last; ++ty) {
        const int sy = ySrc + MapSource(ty - y, cy, cySrc);
        if (sy < 0 || sy >= GetHeight())
            continue;
        if (sy != convertedRow) {
            pixels.Row(sy, sxs.first, sxs.last - sxs.first, line.data());
            convertedRow = sy;
        }
        uint8_t* out = pDC->Row(ty);
        for (int tx = dx.first; tx < dx.last; ++tx) {
            const int sx = xSrc + MapSource(tx - x, cx, cxSrc);
            if (sx < sxs.first || sx >= sxs.last)
                continue;
            const uint32_t c = line[size_t(sx - sxs.first)];
            if (!(c >> 24))
                continue;
            uint8_t* q = out + size_t(tx) * 3;
            q[0] = uint8_t(c);
            q[1] = uint8_t(c >> 8);
            q[2] = uint8_t(c >> 16);
        }
    }
    return 1;
}

int CDibImage::Draw(QPainter* pDC, int x, int y, int cx, int cy, int xSrc, int ySrc, int cxSrc, int cySrc) const
{
    UseOwnSizes(GetWidth(), GetHeight(), cx, cy, cxSrc, cySrc);
    if (!IsValid() || !pDC || !pDC->isActive())
        return 0;
    if (cx <= 0 || cy <= 0 || cxSrc <= 0 || cySrc <= 0)
        return 0;

    const Span sx = Clip(xSrc, cxSrc, GetWidth()), sy = Clip(ySrc, cySrc, GetHeight());
    if (sx.empty() || sy.empty())
        return 1;

    const LogoPixels pixels(*this);
    QImage image(sx.last - sx.first, sy.last - sy.first,
                 pixels.IsOpaque() ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return 0;
    for (int row = sy.first; row < sy.last; ++row)
        pixels.Row(row, sx.first, image.width(), reinterpret_cast<uint32_t*>(image.scanLine(row - sy.first)));

    // Where the clipped source lands in the destination rectangle.
    const double scaleX = double(cx) / cxSrc, scaleY = double(cy) / cySrc;
    const QRectF target(x + (sx.first - xSrc) * scaleX, y + (sy.first - ySrc) * scaleY, image.width() * scaleX,
                        image.height() * scaleY);
    pDC->save();
    // Nearest-neighbour scaling keeps the transparency all-or-nothing.
    pDC->setRenderHint(QPainter::SmoothPixmapTransform, false);
    pDC->setCompositionMode(QPainter::CompositionMode_SourceOver);
    pDC->drawImage(target, image, QRectF(image.rect()));
    pDC->restore();
    return 1;
}

int CDibImage::Draw(FrameSurface* pDC, const QRect& rc) const
{
    return Draw(pDC, rc.x(), rc.y(), rc.width(), rc.height(), 0, 0, -1, -1);
}

int CDibImage::Draw(QPainter* pDC, const QRect& rc) const
{
    return Draw(pDC, rc.x(), rc.y(), rc.width(), rc.height(), 0, 0, -1, -1);
}
