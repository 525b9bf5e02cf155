#include "app/CSampleGrabberCB.h"
#include "app/CVornetCamDlg.h"

#include <QImage>
#include <algorithm>
#include <vector>

namespace {

// The bottom-up 24-bit BGR frame as an upright 32-bit image, shrunk by
// averaging k × k blocks on the way (k = 1 copies). One pass over the frame:
// the k rows of a block are summed byte by byte, a loop the compiler turns
// into vector code (16-bit sums while k rows of 255 fit), then each k pixels
// of that sum make one output pixel. The small result is then area-scaled to
// the pane, which from 32 bits is several times faster than from 24. Up to
// k − 1 columns and rows at the right and bottom edges are left out.
template <class Sum>
QImage ReducedUpright32(const uint8_t* bits, int width, int height, int k)
{
    const int ow = width / k, oh = height / k;
    QImage img(ow, oh, QImage::Format_RGB32);
    if (img.isNull())
        return img;
    const size_t stride = static_cast<size_t>(FrameStride(width));
    const size_t used = static_cast<size_t>(ow) * static_cast<size_t>(k) * 3; // bytes of a row that count
    const uint32_t area = static_cast<uint32_t>(k * k);
    std::vector<Sum> sums(used);
    for (int oy = 0; oy < oh; ++oy) {
        for (int j = 0; j < k; ++j) {
            const size_t row = static_cast<size_t>(height - 1 - (oy * k + j)); // rows are stored bottom-up
            const uint8_t* __restrict src = bits + row * stride;
            Sum* __restrict sum = sums.data();
            if (j == 0) {
                for (size_t i = 0; i < used; ++i)
                    sum[i] = src[i];
            } else {
                for (size_t i = 0; i < used; ++i)
                    sum[i] = static_cast<Sum>(sum[i] + src[i]);
            }
        }
        auto* dst = reinterpret_cast<uint32_t*>(img.scanLine(oy));
        const Sum* s = sums.data();
        for (int ox = 0; ox < ow; ++ox) {
            uint32_t b = 0, g = 0, r = 0;
            for (int i = 0; i < k; ++i, s += 3) {
                b += s[0];
                g += s[1];
                r += s[2];
            }
            dst[ox] = 0xFF000000u | ((r / area) << 16) | ((g / area) << 8) | (b / area);
        }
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
    const QImage reduced = k <= 257 ? ReducedUpright32<uint16_t>(pBits, bih.biWidth, bih.biHeight, k)
                                    : ReducedUpright32<uint32_t>(pBits, bih.biWidth, bih.biHeight, k);
    owner->m_grabPreview = reduced.scaled(pane, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    owner->m_grabPane->repaint();
}
