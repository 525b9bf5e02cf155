// The logo painted through QPainter, for the Setup dialog's preview: the
// same pixel rule as on a grabbed frame.
#include "imaging/LogoPixels.h"
#include "settings/CDibImage.h"

#include <QImage>
#include <QPainter>
#include <QRect>

using namespace imaging;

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

int CDibImage::Draw(QPainter* pDC, const QRect& rc) const
{
    return Draw(pDC, rc.x(), rc.y(), rc.width(), rc.height(), 0, 0, -1, -1);
}
