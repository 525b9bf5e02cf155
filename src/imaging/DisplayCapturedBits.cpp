#include "app/CSampleGrabberCB.h"
#include "app/CVornetCamDlg.h"

#include <QImage>
#include <algorithm>
#include <vector>

namespace {

// The bottom-up 24-bit BGR frame as an upright 32-bit image, shrunk by
// averaging k × k blocks on the way (k = 1 copies). One pass over the frame;
// the small result is then area-scaled to the pane, which from 32 bits is
// several times faster than from 24. Up to k − 1 columns and rows at the
// right and bottom edges are left out.
QImage ReducedUpright32(const uint8_t* bits, int width, int height, int k)
{
    const int ow = width / k, oh = height / k;
    QImage img(ow, oh, QImage::Format_RGB32);
    if (img.isNull())
        return img;
    const long stride = FrameStride(width);
    const uint32_t area = static_cast<uint32_t>(k * k);
    std::vector<uint32_t> acc(static_cast<size_t>(ow) * 3);
    for (int oy = 0; oy < oh; ++oy) {
        std::fill(acc.begin(), acc.end(), 0u);
        for (int j = 0; j < k; ++j) {
            const int row = height - 1 - (oy * k + j); // rows are stored bottom-up
            const uint8_t* src = bits + static_cast<size_t>(row) * static_cast<size_t>(stride);
            uint32_t* a = acc.data();
            for (int ox = 0; ox < ow; ++ox, a += 3)
                for (int i = 0; i < k; ++i, src += 3) {
                    a[0] += src[0];
                    a[1] += src[1];
                    a[2] += src[2];
                }
        }
        auto* dst = reinterpret_cast<uint32_t*>(img.scanLine(oy));
        const uint32_t* a = acc.data();
        for (int ox = 0; ox < ow; ++ox, a += 3)
            dst[ox] = 0xFF000000u | ((a[2] / area) << 16) | ((a[1] / area) << 8) | (a[0] / area);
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
    const int k = std::max(1, std::min(bih.biWidth / std::max(1, pane.width()), bih.biHeight / std::max(1, pane.height())));
    owner->m_grabPreview = ReducedUpright32(pBits, bih.biWidth, bih.biHeight, k)
                               .scaled(pane, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    owner->m_grabPane->repaint();
}
