/*
 * Shrinks or enlarges a video picture to a given size and turns it into opaque 32-bit 0xffRRGGBB
 * pixels in a single pass, by blending neighbouring samples. Scale() checks its cached setup
 * against the picture's format, sizes and colorimetry, and calls Configure() when they differ;
 * that precomputes sample positions, weights and colour tables, then picks a fast path. For each
 * output row, BlendRows() first mixes two source rows per plane, and the result is then blended
 * sideways and converted. The blend buffers, component rows and tables are members overwritten as
 * rows are made, so two threads must not scale with one object at the same time.
 */
#include "platform/capture/PreviewScaler.h"

#include <algorithm>
#include <cmath>

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

// Bytes readable past the end of a row's last sample.
constexpr int kPadding = 8;

// Output index `i` of `outSize` samples a line of `inSize` at its centre:
// between sample `first` and the next, with weight (0…255) on the next.
// Beyond the edges the edge sample is repeated (weight 0).
void Place(int i, int outSize, int inSize, int& first, int& weight)
{
    // Positions in 1/256ths of a sample.
    const int64_t pos = ((2 * int64_t{i} + 1) * inSize * 256) / (2 * int64_t{outSize}) - 128;
    // The high bits of the position are the sample and the low eight the weight. Halving 8 samples
    // to 4, output 0 gives 1 * 8 * 256 / 8 - 128 = 128: sample 0 with weight 128, an even mix of
    // samples 0 and 1. Enlarging 4 to 8, output 0 gives 64 - 128 = -64, before the first centre,
    // so sample 0 is used alone.
    first = pos <= 0 ? 0 : static_cast<int>(pos >> 8);
    weight = pos <= 0 ? 0 : static_cast<int>(pos & 255);
    // BlendRows() relies on this: a weight above 0 means that a next row exists.
    if (first >= inSize - 1) {
        first = inSize - 1;
        weight = 0;
    }
}

} // namespace

// Accepts only layouts whose samples can be fetched as single bytes at a fixed step along a row,
// since every path after this reads them that way. Configure() calls it before touching the other
// tables.
bool PreviewScaler::Supports(const GstVideoInfo& info)
{
    const GstVideoFormatInfo* f = info.finfo;
    if (!f || GST_VIDEO_FORMAT_INFO_FORMAT(f) == GST_VIDEO_FORMAT_UNKNOWN ||
        GST_VIDEO_FORMAT_INFO_FORMAT(f) == GST_VIDEO_FORMAT_ENCODED)
        return false;
    // Tiles, palette indexes and complex packings cannot be reached by plane, offset and step
    // alone.
    if (GST_VIDEO_FORMAT_INFO_IS_TILED(f) || GST_VIDEO_FORMAT_INFO_HAS_PALETTE(f) ||
        (GST_VIDEO_FORMAT_INFO_FLAGS(f) & GST_VIDEO_FORMAT_FLAG_COMPLEX))
        return false;
    // In this mode a buffer holds one field rather than a whole picture.
    if (GST_VIDEO_INFO_INTERLACE_MODE(&info) == GST_VIDEO_INTERLACE_MODE_ALTERNATE)
        return false;
    const bool gray = GST_VIDEO_FORMAT_INFO_IS_GRAY(f);
    if (!gray && !GST_VIDEO_FORMAT_INFO_IS_YUV(f) && !GST_VIDEO_FORMAT_INFO_IS_RGB(f))
        return false;
    // Only the components that are read are counted and checked. An alpha component may therefore
    // be present, but it is ignored and the output is opaque.
    const guint components = gray ? 1 : 3;
    if (GST_VIDEO_FORMAT_INFO_N_COMPONENTS(f) < components)
        return false;
    // Each sample must fill a byte of its own; packings such as 5-6-5 RGB or 10-bit video fail
    // here.
    for (guint c = 0; c < components; ++c)
        if (GST_VIDEO_FORMAT_INFO_DEPTH(f, c) != 8 || GST_VIDEO_FORMAT_INFO_SHIFT(f, c) != 0 ||
            GST_VIDEO_FORMAT_INFO_PSTRIDE(f, c) < 1)
            return false;
    return GST_VIDEO_INFO_WIDTH(&info) > 0 && GST_VIDEO_INFO_HEIGHT(&info) > 0;
}

// Names the packed 4:2:2 formats, whose U and V lie two bytes apart in a four-byte group, as the
// paired chroma path needs. Supports() accepts many more. The caller owns the returned caps and
// must unref them.
GstCaps* PreviewScaler::PreferredCaps()
{
    return gst_caps_from_string("video/x-raw, format = (string) { YUY2, UYVY, YVYU }");
}

// Rebuilds everything that depends on the input description and the output size. Width and height
// must be positive, which Scale() checks before calling.
bool PreviewScaler::Configure(const GstVideoInfo& info, int width, int height)
{
    // Cleared first and set again only after all tables are built, so a setup that stops halfway
    // is not taken for a finished one by the comparison in Scale().
    m_format = GST_VIDEO_FORMAT_UNKNOWN;
    if (!Supports(info))
        return false;
    const GstVideoFormatInfo* f = info.finfo;
    const int inWidth = GST_VIDEO_INFO_WIDTH(&info), inHeight = GST_VIDEO_INFO_HEIGHT(&info);
    const bool gray = GST_VIDEO_FORMAT_INFO_IS_GRAY(f);
    m_components = gray ? 1 : 3;
    m_yuv = GST_VIDEO_FORMAT_INFO_IS_YUV(f) && !gray;
    PlaceSamples(f, inWidth, inHeight, width, height);
    if (m_yuv)
        BuildYuvTables(info);
    // Must follow PlaceSamples(), because it reads the finished byte positions and, for one path,
    // changes them in place.
    FindFastPaths(f, width);
    m_format = GST_VIDEO_INFO_FORMAT(&info);
    m_inWidth = inWidth;
    m_inHeight = inHeight;
    m_outWidth = width;
    m_outHeight = height;
    m_colorimetry = info.colorimetry;
    return true;
}

// Turns output columns into byte offsets within a source row, and output rows into source row
// numbers. Strides play no part in either, so they may change from frame to frame without a new
// setup.
void PreviewScaler::PlaceSamples(const GstVideoFormatInfo* f, int inWidth, int inHeight, int width, int height)
{
    // Both `used` and `rowBytes` build up over the loop below, so values from an earlier format
    // must go first.
    for (Plane& plane : m_plane)
        plane = Plane{};

    for (int c = 0; c < m_components; ++c) {
        Component& comp = m_comp[c];
        comp.plane = static_cast<int>(GST_VIDEO_FORMAT_INFO_PLANE(f, c));
        const int offset = static_cast<int>(GST_VIDEO_FORMAT_INFO_POFFSET(f, c));
        const int step = GST_VIDEO_FORMAT_INFO_PSTRIDE(f, c);
        // Subsampled components are placed on their own grid.
        const int samples = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(f, c, inWidth);
        comp.step = step;
        comp.first.resize(static_cast<size_t>(width));
        comp.weight.resize(static_cast<size_t>(width));
        for (int x = 0; x < width; ++x) {
            // The second sample is always read at first + step: past the
            // last one only with weight 0, within the padding or the next row.
            int first, weight;
            Place(x, width, samples, first, weight);
            // The component's offset is already included, so readers index from the row's start. U
            // in YUY2 has offset 1 and step 4, which puts sample 3 at byte 13.
            comp.first[x] = offset + first * step;
            comp.weight[x] = weight;
        }
        comp.values.assign(static_cast<size_t>(width), 0);
        Plane& plane = m_plane[comp.plane];
        // The plane's row must reach the last sample of whichever component ends furthest. For
        // YUY2 at 640 pixels, Y ends at 1279 bytes, U at 1278 and V at 1280, so 1280 are blended.
        plane.rowBytes = std::max(plane.rowBytes, offset + (samples - 1) * step + 1);
        // Components that share a plane share its rows, so the first one places them for all; U
        // and V of NV12 are such a pair.
        if (plane.used)
            continue;
        plane.used = true;
        const int rows = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(f, c, inHeight);
        plane.lastRow = rows - 1;
        plane.rows.resize(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            Place(y, height, rows, plane.rows[y].first, plane.rows[y].weight);
    }
    // Sized only now that `rowBytes` is final. The padding takes the reads beyond the last sample:
    // the paired chroma path reads four bytes from the group after the last one, here bytes 1280
    // to 1283 of a 1280-byte row.
    for (Plane& plane : m_plane)
        plane.blend.assign(static_cast<size_t>(plane.rowBytes) + kPadding, 0);
}

// Prepares the same conversion twice: 16.16 fixed-point tables for the scalar loop, and factors
// scaled by 8192 for the 16-bit lanes of ConvertYuv(). A change to one must be made in the other,
// or the pixels at the end of a row will differ in colour from the rest.
void PreviewScaler::BuildYuvTables(const GstVideoInfo& info)
{
    // The conversion GStreamer would apply for these caps.
    gdouble kr, kb;
    // Caps without a usable matrix get the BT.601 weights.
    if (!gst_video_color_matrix_get_Kr_Kb(info.colorimetry.matrix, &kr, &kb)) {
        kr = 0.299;
        kb = 0.114;
    }
    const double kg = 1.0 - kr - kb;
    const bool full = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    // Limited range stretches luma 16…235 and chroma 16…240 to the full span; full range keeps the
    // values as they are.
    const double ys = full ? 1.0 : 255.0 / 219.0, yo = full ? 0.0 : 16.0, cs = full ? 1.0 : 255.0 / 224.0;
    constexpr double one = 65536.0;
    // Sums can leave 0…255, so the table is indexed with a bias instead of testing each colour.
    // With the fallback matrix and limited range, blue runs from -277 to 534; the bias and the
    // size must cover such extremes for every matrix.
    for (int i = 0; i < kClampSize; ++i)
        m_clamp[i] = static_cast<uint8_t>(std::clamp(i - kClampBias, 0, 255));
    for (int v = 0; v < 256; ++v) {
        const double c = (v - 128) * cs;
        // The 32768 is the rounding half for the whole sum. It sits in the luma table alone
        // because each colour adds luma exactly once. Limited-range 235 gives 255 * 65536 + 32768,
        // which shifts down to 255.
        m_luma[v] = static_cast<int32_t>(std::lround((v - yo) * ys * one)) + 32768;
        m_redV[v] = static_cast<int32_t>(std::lround(c * 2.0 * (1.0 - kr) * one));
        m_blueU[v] = static_cast<int32_t>(std::lround(c * 2.0 * (1.0 - kb) * one));
        m_greenU[v] = static_cast<int32_t>(std::lround(-c * 2.0 * kb * (1.0 - kb) / kg * one));
        m_greenV[v] = static_cast<int32_t>(std::lround(-c * 2.0 * kr * (1.0 - kr) / kg * one));
    }
    // At most 2.02 × 8192: within 16 bits.
    auto q13 = [](double f) { return static_cast<int16_t>(std::lround(f * 8192.0)); };
    m_lumaOffset = static_cast<int16_t>(yo);
    // In limited range this is 255 / 219 * 8192, rounded to 9539.
    m_lumaScale = q13(ys);
    m_redVScale = q13(cs * 2.0 * (1.0 - kr));
    m_blueUScale = q13(cs * 2.0 * (1.0 - kb));
    m_greenUScale = q13(-cs * 2.0 * kb * (1.0 - kb) / kg);
    m_greenVScale = q13(-cs * 2.0 * kr * (1.0 - kr) / kg);
}

// Looks for two layouts in which several components can be blended inside one 32-bit word. Both
// depend on byte order, so big-endian machines use the general path.
void PreviewScaler::FindFastPaths(const GstVideoFormatInfo* f, int width)
{
    // B, G, R in the low three bytes of a little-endian word: blended whole.
    m_bgrx = G_BYTE_ORDER == G_LITTLE_ENDIAN && !m_yuv && m_components == 3 && m_comp[0].plane == 0 &&
        m_comp[1].plane == 0 && m_comp[2].plane == 0 && GST_VIDEO_FORMAT_INFO_PSTRIDE(f, 0) == 4 &&
        GST_VIDEO_FORMAT_INFO_POFFSET(f, 0) == 2 && GST_VIDEO_FORMAT_INFO_POFFSET(f, 1) == 1 &&
        GST_VIDEO_FORMAT_INFO_POFFSET(f, 2) == 0;
    if (m_bgrx)
        for (int x = 0; x < width; ++x)
            m_comp[0].first[x] -= 2; // the pixel's start, not its red byte
    const int offU = GST_VIDEO_FORMAT_INFO_POFFSET(f, 1), offV = GST_VIDEO_FORMAT_INFO_POFFSET(f, 2);
    // U and V must be two bytes apart in the same four-byte group and equally subsampled, so that
    // one position and one weight serve both. The lower offset may be at most 1, or the upper one
    // would fall outside the group.
    m_chromaPair = G_BYTE_ORDER == G_LITTLE_ENDIAN && m_yuv && m_comp[1].plane == m_comp[2].plane &&
        GST_VIDEO_FORMAT_INFO_PSTRIDE(f, 1) == 4 && GST_VIDEO_FORMAT_INFO_PSTRIDE(f, 2) == 4 &&
        GST_VIDEO_FORMAT_INFO_W_SUB(f, 1) == GST_VIDEO_FORMAT_INFO_W_SUB(f, 2) && std::abs(offU - offV) == 2 &&
        std::min(offU, offV) <= 1;
    if (m_chromaPair) {
        // Brings the pair to bits 0–7 and 16–23: a shift of 8 for YUY2 (U at 1, V at 3) and 0 for
        // UYVY. In YVYU the lower byte is V, hence the flag.
        m_pairShift = 8 * std::min(offU, offV);
        m_pairLowIsU = offU < offV;
        m_pairGroup.resize(static_cast<size_t>(width));
        for (int x = 0; x < width; ++x)
            m_pairGroup[x] = m_comp[1].first[x] - offU;
    }
}

// Gives one source row at the wanted height, either as a pointer into the frame itself or in the
// plane's blend buffer. The result holds only until the next call for the same plane.
const uint8_t* PreviewScaler::BlendRows(Plane& plane, const uint8_t* data, int stride, const Tap& rows)
{
    const uint8_t* first = data + static_cast<ptrdiff_t>(rows.first) * stride;
    uint8_t* out = plane.blend.data();
    const int n = plane.rowBytes;
    // Reading a few bytes past a row's samples stays within the frame,
    // except after the plane's last row, which is copied to the padded buffer.
    if (rows.weight == 0) {
        if (rows.first < plane.lastRow)
            return first;
        std::memcpy(out, first, static_cast<size_t>(n));
        return out;
    }
    // Within the plane, since Place() gives the last row weight 0.
    const uint8_t* second = first + stride;
    const int w1 = rows.weight, w0 = 256 - w1;
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i k0 = _mm_set1_epi16(static_cast<short>(w0)), k1 = _mm_set1_epi16(static_cast<short>(w1));
    const __m128i half = _mm_set1_epi16(128);
    // The largest sum, 255 * 256 + 128 = 65408, still fits an unsigned 16-bit lane, which is why
    // the shift must be the logical one. Whole blocks stay within `rowBytes`.
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + i));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), k0),
                                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), k1)), half), 8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), k0),
                                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), k1)), half), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
#endif
    // The remaining bytes, or all of them without SSE2, with the same rounding: 10 and 20 at
    // weight 64 give (1920 + 1280 + 128) >> 8 = 13.
    for (; i < n; ++i)
        out[i] = static_cast<uint8_t>((first[i] * w0 + second[i] * w1 + 128) >> 8);
    return out;
}

// Blends one component sideways into one byte per output pixel, whatever its step or subsampling,
// so the colour conversion sees rows of equal length.
void PreviewScaler::Taps(const uint8_t* row, const Component& comp, uint8_t* out, int width)
{
    const int32_t* first = comp.first.data();
    const int32_t* weight = comp.weight.data();
    const int step = comp.step;
    for (int x = 0; x < width; ++x) {
        const int a = row[first[x]], b = row[first[x] + step];
        // The difference may be negative and the shift then rounds down: 200 and 100 at weight 64
        // give 200 + (-6272 >> 8) = 175. The result lies between the two samples, so the cast
        // cannot wrap.
        out[x] = static_cast<uint8_t>(a + (((b - a) * weight[x] + 128) >> 8));
    }
}

#if defined(__SSE2__)
// Returns how many pixels were written, a multiple of eight; the caller converts the rest from
// there.
int PreviewScaler::ConvertYuv(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint32_t* out, int width) const
{
    // Eight pixels per step in 16-bit lanes, each colour one multiply-add of
    // a pair of components (luma and a chroma) per pixel, saturated to bytes
    // on packing: the tables' result within one unit.
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(static_cast<char>(0xff));
    const __m128i lumaOffset = _mm_set1_epi16(m_lumaOffset), chromaOffset = _mm_set1_epi16(128);
    const __m128i round = _mm_set1_epi32(1 << 12);
    // Multiplying by 65536 places a negative factor in the upper half without shifting a negative
    // number.
    auto pair = [](int16_t lo, int16_t hi) { return _mm_set1_epi32(static_cast<int>(static_cast<uint16_t>(lo)) | hi * 65536); };
    const __m128i red = pair(m_lumaScale, m_redVScale), blue = pair(m_lumaScale, m_blueUScale);
    // Green needs both chromas, thus two multiply-adds. Luma has factor 0 in the second, or it
    // would be counted twice.
    const __m128i greenU = pair(m_lumaScale, m_greenUScale), greenV = pair(0, m_greenVScale);
    auto colour = [&](__m128i pairs, __m128i k) { return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, k), round), 13); };
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        auto load = [&](const uint8_t* p, __m128i offset) {
            return _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x)), zero), offset);
        };
        const __m128i y16 = load(luma, lumaOffset), u16 = load(u, chromaOffset), v16 = load(v, chromaOffset);
        const __m128i yuLo = _mm_unpacklo_epi16(y16, u16), yuHi = _mm_unpackhi_epi16(y16, u16);
        const __m128i yvLo = _mm_unpacklo_epi16(y16, v16), yvHi = _mm_unpackhi_epi16(y16, v16);
        const __m128i r = _mm_packs_epi32(colour(yvLo, red), colour(yvHi, red));
        const __m128i b = _mm_packs_epi32(colour(yuLo, blue), colour(yuHi, blue));
        const __m128i gLo = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yuLo, greenU),
                                                                       _mm_madd_epi16(yvLo, greenV)), round), 13);
        const __m128i gHi = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yuHi, greenU),
                                                                       _mm_madd_epi16(yvHi, greenV)), round), 13);
        const __m128i g = _mm_packs_epi32(gLo, gHi);
        // Interleaving blue with green and red with 0xff, then both pairs, leaves B, G, R, 0xff in
        // memory, which is 0xffRRGGBB as a little-endian word.
        const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, zero), _mm_packus_epi16(g, zero));
        const __m128i ra = _mm_unpacklo_epi8(_mm_packus_epi16(r, zero), opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi16(bg, ra));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi16(bg, ra));
    }
    return x;
}
#endif

// Collects the plane pointers and strides of a mapped frame for the overload below; the frame must
// stay mapped during the call.
bool PreviewScaler::Scale(const GstVideoFrame& frame, int width, int height, uint8_t* out, int outStride)
{
    const uint8_t* planes[GST_VIDEO_MAX_PLANES] = {};
    int strides[GST_VIDEO_MAX_PLANES] = {};
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame) && p < GST_VIDEO_MAX_PLANES; ++p) {
        planes[p] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
        strides[p] = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
    }
    return Scale(frame.info, planes, strides, width, height, out, outStride);
}

// Returns false, with `out` untouched, for a bad size, a missing buffer, a stride too short for
// the row, or a format that Supports() rejects. Rows are written as 32-bit words, so `out` and the
// stride must keep them aligned.
bool PreviewScaler::Scale(const GstVideoInfo& info, const uint8_t* const planes[], const int strides[], int width,
                          int height, uint8_t* out, int outStride)
{
    if (width <= 0 || height <= 0 || !out || outStride < width * 4)
        return false;
    // Tables are reused while all of these match. Colorimetry is included because it can change
    // the YUV tables with format and size unchanged.
    if (m_format != GST_VIDEO_INFO_FORMAT(&info) || m_inWidth != GST_VIDEO_INFO_WIDTH(&info) ||
        m_inHeight != GST_VIDEO_INFO_HEIGHT(&info) || m_outWidth != width || m_outHeight != height ||
        !gst_video_colorimetry_is_equal(&m_colorimetry, &info.colorimetry)) {
        if (!Configure(info, width, height))
            return false;
    }

    for (int y = 0; y < height; ++y) {
        const uint8_t* rows[GST_VIDEO_MAX_PLANES] = {};
        for (int p = 0; p < GST_VIDEO_MAX_PLANES; ++p)
            if (m_plane[p].used)
                rows[p] = BlendRows(m_plane[p], planes[p], strides[p], m_plane[p].rows[y]);
        auto* dst = reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(y) * outStride);
        if (m_bgrx) {
            // All three bytes of a pixel at once, two 16-bit lanes per word.
            const uint8_t* row = rows[0];
            const int32_t* first = m_comp[0].first.data();
            const int32_t* weight = m_comp[0].weight.data();
            int x = 0;
#if defined(__SSE2__)
            // Two output pixels per step: each pixel's two source pixels
            // interleaved by channel and blended with one multiply-add.
            const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(128);
            // Only the low eight bytes are set, as only two pixels are stored per step.
            const __m128i opaque = _mm_set_epi32(0, 0, static_cast<int>(0xff000000u), static_cast<int>(0xff000000u));
            for (; x + 2 <= width; x += 2) {
                const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + first[x]));
                const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + first[x + 1]));
                // Puts each channel of the pixel beside that of its right neighbour (B B G G R R X
                // X, in 16 bits), in the order the weight pairs expect.
                const __m128i q0 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(p0, _mm_srli_si128(p0, 4)), zero);
                const __m128i q1 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(p1, _mm_srli_si128(p1, 4)), zero);
                const __m128i w0 = _mm_set1_epi32(weight[x] << 16 | (256 - weight[x]));
                const __m128i w1 = _mm_set1_epi32(weight[x + 1] << 16 | (256 - weight[x + 1]));
                const __m128i r0 = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(q0, w0), half), 8);
                const __m128i r1 = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(q1, w1), half), 8);
                // The blended fourth byte is whatever the source held there; the OR replaces it
                // with full opacity.
                const __m128i pixels = _mm_or_si128(_mm_packus_epi16(_mm_packs_epi32(r0, r1), zero), opaque);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), pixels);
            }
#endif
            for (; x < width; ++x) {
                uint32_t a, b;
                std::memcpy(&a, row + first[x], 4);
                std::memcpy(&b, row + first[x] + 4, 4);
                const uint32_t w = static_cast<uint32_t>(weight[x]), v = 256 - w;
                // Blue and red are blended in separate 16-bit lanes. A lane reaches 65408 at most,
                // so nothing carries into its neighbour.
                const uint32_t even = ((a & 0x00ff00ffu) * v + (b & 0x00ff00ffu) * w + 0x00800080u) >> 8 & 0x00ff00ffu;
                // Green and the fourth byte are moved down for the multiplication. Their results
                // end up in the upper byte of each lane, already in place, so no shift back is
                // needed.
                const uint32_t odd = (((a >> 8) & 0x00ff00ffu) * v + ((b >> 8) & 0x00ff00ffu) * w + 0x00800080u) & 0xff00ff00u;
                dst[x] = 0xff000000u | ((even | odd) & 0x00ffffffu);
            }
            continue;
        }
        if (m_chromaPair) {
            // Only luma takes the general route here; both chroma rows are filled by the loop
            // below.
            Taps(rows[m_comp[0].plane], m_comp[0], m_comp[0].values.data(), width);
            // U and V share their positions in a packed 4:2:2 group: both
            // blended at once, one per 16-bit lane.
            const uint8_t* row = rows[m_comp[1].plane];
            const int32_t* group = m_pairGroup.data();
            const int32_t* weight = m_comp[1].weight.data();
            uint8_t* lo = m_comp[m_pairLowIsU ? 1 : 2].values.data();
            uint8_t* hi = m_comp[m_pairLowIsU ? 2 : 1].values.data();
            for (int x = 0; x < width; ++x) {
                uint32_t a, b;
                std::memcpy(&a, row + group[x], 4);
                std::memcpy(&b, row + group[x] + 4, 4);
                const uint32_t w = static_cast<uint32_t>(weight[x]), v = 256 - w;
                // The weight of U also serves V, which FindFastPaths() made sure of by requiring
                // equal subsampling.
                const uint32_t lanes = (((a >> m_pairShift) & 0x00ff00ffu) * v + ((b >> m_pairShift) & 0x00ff00ffu) * w +
                                        0x00800080u) >> 8;
                lo[x] = static_cast<uint8_t>(lanes);
                hi[x] = static_cast<uint8_t>(lanes >> 16);
            }
        } else {
            // Planar, semi-planar and other layouts without a fast path: each component is
            // gathered on its own.
            for (int c = 0; c < m_components; ++c)
                Taps(rows[m_comp[c].plane], m_comp[c], m_comp[c].values.data(), width);
        }
        const uint8_t* a = m_comp[0].values.data();
        if (m_components == 1) {
            for (int x = 0; x < width; ++x)
                dst[x] = 0xff000000u | a[x] * 0x010101u;
        } else if (m_yuv) {
            const uint8_t* u = m_comp[1].values.data();
            const uint8_t* v = m_comp[2].values.data();
            // Points at the entry for 0, so negative sums index backwards into the same table.
            const uint8_t* clamp = m_clamp + kClampBias;
            int x = 0;
#if defined(__SSE2__)
            x = ConvertYuv(a, u, v, dst, width);
#endif
            // Finishes the up to seven pixels left by ConvertYuv(), or the whole row without SSE2.
            for (; x < width; ++x) {
                const int32_t l = m_luma[a[x]];
                const uint32_t b = clamp[(l + m_blueU[u[x]]) >> 16];
                const uint32_t g = clamp[(l + m_greenU[u[x]] + m_greenV[v[x]]) >> 16];
                const uint32_t r = clamp[(l + m_redV[v[x]]) >> 16];
                dst[x] = 0xff000000u | r << 16 | g << 8 | b;
            }
        } else {
            // RGB components come in the order R, G, B whatever their place in memory, so `a`
            // holds red.
            const uint8_t* g = m_comp[1].values.data();
            const uint8_t* b = m_comp[2].values.data();
            for (int x = 0; x < width; ++x)
                dst[x] = 0xff000000u | uint32_t{a[x]} << 16 | uint32_t{g[x]} << 8 | b[x];
        }
    }
    return true;
}

} // namespace platform
