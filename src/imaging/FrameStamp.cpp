#include "imaging/FrameStamp.h"

#include "platform/text/TextFont.h"
#include "settings/CDibImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VORNETCAM_AVX2 1
#endif

namespace imaging {

namespace {

// Luma weights ×255, in the frame's byte order (blue, green, red).
constexpr uint32_t kWeightB = 28, kWeightG = 150, kWeightR = 76;

#if defined(VORNETCAM_AVX2)
// AVX2 is chosen at run time so that the program still runs on older CPUs.
bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Halved luma weights for 96 consecutive bytes (32 pixels).
alignas(32) constexpr std::array<int8_t, 96> kHalfWeights96 = [] {
    std::array<int8_t, 96> w{};
    for (int j = 0; j < 96; ++j)
        w[size_t(j)] = int8_t(j % 3 == 0 ? kWeightB / 2 : j % 3 == 1 ? kWeightG / 2 : kWeightR / 2);
    return w;
}();

// 32 pixels (96 bytes, three vectors) per step with pmaddubsw, whose signed
// byte weights cannot hold 150: the weights are halved (14, 75, 38) and the
// total doubled. Returns the number of pixels summed into `total`.
__attribute__((target("avx2"))) long RowLumaSumAvx2(const uint8_t* p, long pixels, uint64_t& total)
{
    const auto* w = reinterpret_cast<const __m256i*>(kHalfWeights96.data());
    const __m256i w0 = _mm256_load_si256(w), w1 = _mm256_load_si256(w + 1), w2 = _mm256_load_si256(w + 2);
    const __m256i ones = _mm256_set1_epi16(1);
    // A step adds at most 3 × 4 × 255 × 75 to a 32-bit lane.
    constexpr long kFlushSteps = 4096;
    long i = 0;
    while (i + 32 <= pixels) {
        __m256i acc = _mm256_setzero_si256();
        for (long steps = 0; steps < kFlushSteps && i + 32 <= pixels; ++steps, i += 32) {
            const uint8_t* q = p + i * 3;
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 64));
            // A pair sum is at most 255 × (75 + 38): it fits int16, two do not.
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(a, w0), ones));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(b, w1), ones));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(c, w2), ones));
        }
        alignas(32) uint32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
        uint64_t sum = 0;
        for (uint32_t lane : lanes)
            sum += lane;
        total += 2 * sum;
    }
    return i;
}
#endif

uint64_t RowLumaSum(const uint8_t* p, long pixels)
{
    uint64_t total = 0;
    long i = 0;
#if defined(VORNETCAM_AVX2)
    if (HasAvx2())
        i = RowLumaSumAvx2(p, pixels, total);
#endif
#if defined(__SSE2__)
    // 16 pixels (48 bytes, three vectors) per step. The channel of a byte
    // repeats every 48 bytes, so each of the six 8-lane halves has a fixed
    // weight pattern for pmaddwd.
    auto weights = [](int start) {
        alignas(16) int16_t w[8];
        for (int j = 0; j < 8; ++j) {
            const int c = (start + j) % 3;
            w[j] = int16_t(c == 0 ? kWeightB : c == 1 ? kWeightG : kWeightR);
        }
        return _mm_load_si128(reinterpret_cast<const __m128i*>(w));
    };
    static const __m128i w0 = weights(0), w1 = weights(8), w2 = weights(16), w3 = weights(24), w4 = weights(32),
                         w5 = weights(40);
    const __m128i zero = _mm_setzero_si128();
    // Each step adds at most 6 × 2 × 255 × 150 to a 32-bit lane: flush well
    // before it could overflow.
    constexpr long kFlushSteps = 2048;
    while (i + 16 <= pixels) {
        __m128i acc = zero;
        for (long steps = 0; steps < kFlushSteps && i + 16 <= pixels; ++steps, i += 16) {
            const uint8_t* q = p + i * 3;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(a, zero), w0));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpackhi_epi8(a, zero), w1));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), w2));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), w3));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(c, zero), w4));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpackhi_epi8(c, zero), w5));
        }
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
        total += uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    }
#endif
    for (; i < pixels; ++i) {
        const uint8_t* q = p + i * 3;
        total += kWeightB * q[0] + kWeightG * q[1] + kWeightR * q[2];
    }
    return total;
}

// The brightening of one byte value, evaluated exactly as specified: in
// double precision, truncated towards zero, limited to 255.
std::array<uint8_t, 256> GainTable(double gain)
{
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        const double p = v * gain;
        t[v] = p >= 255.0 ? 255 : uint8_t(p);
    }
    return t;
}

#if defined(__SSE2__)
// What the vector loop computes for one byte with a single-precision gain.
inline int FloatGainByte(int v, float gain)
{
    float f = float(v) * gain;
    f = f < 255.0f ? f : 255.0f;
    return int(f);
}

// A single-precision gain that reproduces the double-precision table for
// every byte value, searched among the neighbours of the rounded gain; 0
// when none does (then the table is used, which is always exact).
float ExactFloatGain(double gain, const std::array<uint8_t, 256>& table)
{
    const float base = float(gain);
    if (!std::isfinite(base))
        return 0;
    for (int step = 0; step <= 16; ++step) {
        for (int dir : {1, -1}) {
            if (step == 0 && dir < 0)
                continue;
            float g = base;
            for (int k = 0; k < step; ++k)
                g = std::nextafter(g, dir > 0 ? HUGE_VALF : 0.0f);
            bool same = true;
            for (int v = 0; v < 256 && same; ++v)
                same = FloatGainByte(v, g) == table[v];
            if (same)
                return g;
        }
    }
    return 0;
}

#if defined(VORNETCAM_AVX2)
// Eight bytes scaled to eight 32-bit results.
__attribute__((target("avx2"))) inline __m256i ScaleBytes8(const uint8_t* p, __m256 g, __m256 limit)
{
    const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(v), g), limit));
}

// 32 bytes per step; returns the number of bytes done.
__attribute__((target("avx2"))) long ApplyFloatGainAvx2(uint8_t* p, long n, float gain)
{
    const __m256 g = _mm256_set1_ps(gain);
    const __m256 limit = _mm256_set1_ps(255.0f);
    // packs/packus work within 128-bit halves; this puts the dwords back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    long i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i r0 = ScaleBytes8(p + i, g, limit), r1 = ScaleBytes8(p + i + 8, g, limit);
        const __m256i r2 = ScaleBytes8(p + i + 16, g, limit), r3 = ScaleBytes8(p + i + 24, g, limit);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r0, r1), _mm256_packs_epi32(r2, r3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), _mm256_permutevar8x32_epi32(bytes, order));
    }
    return i;
}
#endif

void ApplyFloatGain(uint8_t* p, long n, float gain, const std::array<uint8_t, 256>& table)
{
    long i = 0;
#if defined(VORNETCAM_AVX2)
    if (HasAvx2())
        i = ApplyFloatGainAvx2(p, n, gain);
#endif
    const __m128 g = _mm_set1_ps(gain);
    const __m128 limit = _mm_set1_ps(255.0f);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
        auto scale = [&](__m128i v32) {
            return _mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(_mm_cvtepi32_ps(v32), g), limit));
        };
        const __m128i r0 = scale(_mm_unpacklo_epi16(lo, zero)), r1 = scale(_mm_unpackhi_epi16(lo, zero));
        const __m128i r2 = scale(_mm_unpacklo_epi16(hi, zero)), r3 = scale(_mm_unpackhi_epi16(hi, zero));
        const __m128i out = _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), out);
    }
    for (; i < n; ++i)
        p[i] = table[p[i]];
}
#endif

} // namespace

uint64_t LumaSum(const FrameSurface& frame)
{
    if (!frame.IsValid())
        return 0;
    uint64_t total = 0;
    for (int32_t y = 0; y < frame.height; ++y)
        total += RowLumaSum(frame.bits + long(y) * frame.stride, frame.width);
    return total;
}

double BrightnessGain(double meanLuma)
{
    return (256.0 / meanLuma - 1.0) * 0.5;
}

void ImproveFrame(const FrameSurface& frame)
{
    if (!frame.IsValid())
        return;
    // The integer total is exact; one division by 255 gives the sum of the
    // per-pixel lumas in double precision.
    const double mean = double(LumaSum(frame)) / 255.0 / (double(frame.width) * double(frame.height));
    if (!(mean > 0.0))
        return;
    const double gain = BrightnessGain(mean);
    if (!(gain > 1.0))
        return;

    const std::array<uint8_t, 256> table = GainTable(gain);
    const long rowBytes = long(frame.width) * 3;
#if defined(__SSE2__)
    if (const float g = ExactFloatGain(gain, table); g > 0) {
        for (int32_t y = 0; y < frame.height; ++y)
            ApplyFloatGain(frame.bits + long(y) * frame.stride, rowBytes, g, table);
        return;
    }
#endif
    for (int32_t y = 0; y < frame.height; ++y) {
        uint8_t* p = frame.bits + long(y) * frame.stride;
        for (long i = 0; i < rowBytes; ++i)
            p[i] = table[p[i]];
    }
}

// ---- caption and logo ----

namespace {

// Opened and sized once, by the first caption: the pixel size that gives a
// 16-pixel cell depends on the face fontconfig substitutes for Arial. Null
// when there is no font.
platform::text::Font* CaptionTextFont()
{
    static const std::unique_ptr<platform::text::Font> font = [] {
        std::unique_ptr<platform::text::Font> f =
            platform::text::Font::Open(QStringLiteral("Arial"), "sans-serif", true);
        if (!f)
            return f;
        int best = 0;
        for (int px = 6; px <= 40; ++px) {
            if (!f->SetPixelSize(px))
                continue;
            if (f->Info().Cell() <= kCaptionCellHeight)
                best = px;
        }
        f->SetPixelSize(best > 0 ? best : 12);
        return f;
    }();
    return font.get();
}

} // namespace

CaptionFace CaptionFont()
{
    const platform::text::Font* font = CaptionTextFont();
    return font ? font->Info() : CaptionFace();
}

QString CaptionDate(const std::tm& local)
{
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int mon = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
    return QString::asprintf("  (%02d %s %02d:%02d:%02d)", local.tm_mday, kMonths[mon], local.tm_hour, local.tm_min,
                             local.tm_sec);
}

QString CaptionString(const QString& windowText, const std::string& appliedText, bool addDate, std::time_t now)
{
    QString text = windowText.isEmpty()
                       ? QString::fromUtf8(appliedText.data(), static_cast<qsizetype>(appliedText.size()))
                       : windowText;
    if (addDate) {
        std::tm local{};
        localtime_r(&now, &local);
        text += CaptionDate(local);
    }
    return text;
}

int CaptionTop(int frameHeight, int captionLocation)
{
    return captionLocation != 0 ? 5 : frameHeight - 20;
}

QRect LogoRect(int frameWidth, int frameHeight, int logoWidth, int logoHeight, int location)
{
    const int left = (location & 1) ? frameWidth - logoWidth : 0;
    const int top = (location & 2) ? frameHeight - logoHeight : 0;
    return QRect(left, top, logoWidth, logoHeight);
}

void DrawCaptionOnFrame(const FrameSurface& frame, const QString& text, int y0)
{
    if (!frame.IsValid() || text.isEmpty())
        return;
    const platform::text::Font* font = CaptionTextFont();
    if (!font)
        return;
    const platform::text::FontInfo info = font->Info();

    // Only the strip the outlined text can reach is touched: the cell plus
    // the one-pixel outline, from the outline's left edge on; the mask's own
    // bounds end it on the right.
    const int left = kCaptionLeft - 1;
    const int right = frame.width;
    const int top = std::max(0, y0 - 1);
    const int bottom = std::min(frame.height, y0 + info.Cell() + 1);
    if (left >= right || top >= bottom)
        return;
    const platform::text::CoverageMask mask = font->Render(text, kCaptionLeft, y0 + info.ascent);
    if (mask.Empty())
        return;

    // Black at four offsets, each painted over the last, then white on top:
    // a one-pixel outline that keeps the text readable on any picture.
    static constexpr struct {
        int dx, dy;
    } kOutline[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    const int x0 = std::max(left, mask.left - 1), x1 = std::min(right, mask.left + mask.width + 1);
    const int ya = std::max(top, mask.top - 1), yb = std::min(bottom, mask.top + mask.height + 1);
    for (int y = ya; y < yb; ++y) {
        uint8_t* p = frame.Row(y) + long(x0) * 3;
        for (int x = x0; x < x1; ++x, p += 3) {
            for (const auto& o : kOutline) {
                if (const unsigned a = mask.At(x - o.dx, y - o.dy))
                    for (int c = 0; c < 3; ++c)
                        p[c] = uint8_t((p[c] * (255 - a) + 127) / 255);
            }
            if (const unsigned a = mask.At(x, y))
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t(p[c] + ((255 - p[c]) * a + 127) / 255);
        }
    }
}

void StampFrame(const FrameSurface& frame, const CDibImage* logo, int logoLocation, const QString& caption,
                int captionLocation)
{
    if (!frame.IsValid())
        return;
    if (logo && logo->IsValid()) {
        FrameSurface target = frame;
        logo->Draw(&target, LogoRect(frame.width, frame.height, logo->GetWidth(), logo->GetHeight(), logoLocation));
    }
    DrawCaptionOnFrame(frame, caption, CaptionTop(frame.height, captionLocation));
}

} // namespace imaging
