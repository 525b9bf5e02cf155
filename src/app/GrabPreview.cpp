#include "app/GrabPreview.h"

#include "platform/FrameGeometry.h"

#include <QImage>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <vector>

namespace {

// Adds a row of bytes into 16-bit column sums.
void AddRow(const uint8_t* src, uint16_t* acc, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        auto* a = reinterpret_cast<__m128i*>(acc + i);
        _mm_storeu_si128(a, _mm_add_epi16(_mm_loadu_si128(a), _mm_unpacklo_epi8(v, zero)));
        _mm_storeu_si128(a + 1, _mm_add_epi16(_mm_loadu_si128(a + 1), _mm_unpackhi_epi8(v, zero)));
    }
#endif
    for (; i < n; ++i)
        acc[i] = static_cast<uint16_t>(acc[i] + src[i]);
}

// Block sides up to this keep a column's sum of k bytes within 16 bits.
constexpr int kMaxBlock = 257;

// The bottom-up 24-bit BGR frame as an upright 32-bit image, shrunk by
// averaging k × k blocks on the way (k = 1 copies). One pass over the frame,
// which is the costly part: each row is added into column sums with SIMD,
// and only each block row's sums are then folded into pixels. The small
// result is area-scaled to the pane, which from 32 bits is several times
// faster than from 24. Up to k − 1 columns and rows at the right and bottom
// edges are left out.
QImage ReducedUpright32(const uint8_t* bits, int width, int height, int k)
{
    k = std::min(k, kMaxBlock);
    const int ow = width / k, oh = height / k;
    QImage img(ow, oh, QImage::Format_RGB32);
    if (img.isNull())
        return img;
    const long stride = FrameStride(width);
    const uint32_t area = static_cast<uint32_t>(k * k);
    const size_t used = static_cast<size_t>(ow) * static_cast<size_t>(k) * 3;
    std::vector<uint16_t> acc(used);
    // Three divisions per pixel cost more than the whole pass over the
    // frame: a multiply by the reciprocal gives the same quotient for every
    // sum of up to 255 · area when 255 · area² < 2^32 (blocks up to 64 × 64).
    const uint64_t reciprocal = area < 4104 ? ((uint64_t{1} << 32) + area - 1) / area : 0;
    auto divide = [area, reciprocal](uint32_t sum) -> uint32_t {
        return reciprocal ? static_cast<uint32_t>((sum * reciprocal) >> 32) : sum / area;
    };
    for (int oy = 0; oy < oh; ++oy) {
        std::fill(acc.begin(), acc.end(), uint16_t{0});
        for (int j = 0; j < k; ++j) {
            const int row = height - 1 - (oy * k + j); // rows are stored bottom-up
            AddRow(bits + static_cast<size_t>(row) * static_cast<size_t>(stride), acc.data(), used);
        }
        auto* dst = reinterpret_cast<uint32_t*>(img.scanLine(oy));
        const uint16_t* a = acc.data();
        for (int ox = 0; ox < ow; ++ox) {
            uint32_t b = 0, g = 0, r = 0;
            for (int i = 0; i < k; ++i, a += 3) {
                b += a[0];
                g += a[1];
                r += a[2];
            }
            dst[ox] = 0xFF000000u | (divide(r) << 16) | (divide(g) << 8) | divide(b);
        }
    }
    return img;
}

} // namespace

QImage GrabPreview(const uint8_t* bits, const BITMAPINFOHEADER& bih, QSize pane)
{
    if (!bits || bih.biWidth <= 0 || bih.biHeight <= 0 || pane.isEmpty())
        return QImage();
    // Fills the whole pane, aspect not kept; shrinking area-averages.
    const int k = std::max(1, std::min(bih.biWidth / std::max(1, pane.width()), bih.biHeight / std::max(1, pane.height())));
    return ReducedUpright32(bits, bih.biWidth, bih.biHeight, k).scaled(pane, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
