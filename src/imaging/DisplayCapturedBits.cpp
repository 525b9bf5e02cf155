#include "app/CSampleGrabberCB.h"
#include "app/CVornetCamDlg.h"

#include <QImage>

namespace {

// The bottom-up 24-bit BGR frame as an upright 32-bit image: one pass, and
// scaling from 32 bits is several times faster than from 24.
QImage ToUpright32(const uint8_t* bits, int width, int height)
{
    QImage img(width, height, QImage::Format_RGB32);
    if (img.isNull())
        return img;
    const long stride = FrameStride(width);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = bits + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride);
        auto* dst = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < width; ++x, src += 3)
            dst[x] = 0xFF000000u | (uint32_t(src[2]) << 16) | (uint32_t(src[1]) << 8) | src[0];
    }
    return img;
}

} // namespace

void CSampleGrabberCB::DisplayCapturedBits(uint8_t* pBits, const BITMAPINFOHEADER& bih)
{
    CVornetCamDlg* owner = pOwner;
    if (!owner || !owner->m_grabPane || !bSnapped || !pBits || bih.biWidth <= 0 || bih.biHeight <= 0)
        return;
    const QSize pane = owner->m_grabPane->size();
    // Fills the whole pane, aspect not kept; shrinking area-averages.
    owner->m_grabPreview = ToUpright32(pBits, bih.biWidth, bih.biHeight)
                               .scaled(pane, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    owner->m_grabPane->repaint();
}
