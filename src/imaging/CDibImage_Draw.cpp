/*
 * Copies a rectangle of the image, stretched to the asked size, onto a surface of three bytes per
 * pixel. Columns and rows are clipped first, then each visible target pixel is mapped back to one
 * source pixel, so nothing is averaged. The overload for a rectangle passes its corner and size
 * on, with -1 for the source sizes.
 */
#include "imaging/FrameSurface.h"
#include "imaging/LogoPixels.h"
#include "settings/CDibImage.h"

#include <QRect>
#include <vector>

using namespace imaging;

int CDibImage::Draw(FrameSurface* pDC, int x, int y, int cx, int cy, int xSrc, int ySrc, int cxSrc, int cySrc) const
{
    UseOwnSizes(GetWidth(), GetHeight(), cx, cy, cxSrc, cySrc);
    if (!IsValid() || !pDC || !pDC->IsValid())
        return 0;
    if (cx <= 0 || cy <= 0 || cxSrc <= 0 || cySrc <= 0)
        return 0;

    const Span dx = Clip(x, cx, pDC->width), dy = Clip(y, cy, pDC->height);
    const Span sxs = Clip(xSrc, cxSrc, GetWidth());
    // Nothing visible still counts as drawn; 0 is for invalid objects and sizes.
    if (dx.empty() || dy.empty() || sxs.empty())
        return 1;

    const LogoPixels pixels(*this);
    std::vector<uint32_t> line(size_t(sxs.last - sxs.first));
    int convertedRow = -1;
    for (int ty = dy.first; ty < dy.last; ++ty) {
        const int sy = ySrc + MapSource(ty - y, cy, cySrc);
        if (sy < 0 || sy >= GetHeight())
            continue;
        // Enlarged, neighbouring target rows share a source row, which is then converted once.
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
            // A zero top byte leaves the target as it is; any other overwrites it, unblended.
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

int CDibImage::Draw(FrameSurface* pDC, const QRect& rc) const
{
    return Draw(pDC, rc.x(), rc.y(), rc.width(), rc.height(), 0, 0, -1, -1);
}
