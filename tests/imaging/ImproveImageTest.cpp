/*
 * Checks the brightening of dark pictures. ReferenceImprove() is the plain rule: the mean luma of
 * the frame gives one gain, and every colour byte is multiplied by it. The grey cases expect
 * worked-out values; the clamp, random and ramp tests fill two equal frames, run the real code on
 * one and the plain rule on the other, and compare whole buffers, filler included. The real code
 * is reached through StillCamera::ImproveImage() or directly as imaging::ImproveFrame().
 */
#include "TestFrame.h"

#include "engine/StillCamera.h"
#include "imaging/FrameStamp.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The brightening written out plainly: luma per pixel in double precision,
// summed in order; every colour byte scaled and truncated on its own.
void ReferenceImprove(TestFrame& f)
{
    if (f.w <= 0 || f.h <= 0)
        return;
    double sum = 0.0;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const uint8_t* p = f.At(x, y);
            // Bytes lie as blue, green, red. The weights add up to 254/255, so an even grey of 64
            // has a luma of 63.75.
            sum += p[2] * 76.0 / 255.0 + p[1] * 150.0 / 255.0 + p[0] * 28.0 / 255.0;
        }
    const double mean = sum / (double(f.w) * f.h);
    if (mean == 0.0)
        return;
    // The gain exceeds 1 only for a mean below 256 / 3, about 85.3. Grey 85 has mean 84.67 and
    // gain 1.012 and becomes 86; grey 86 has mean 85.66 and gain 0.994 and is left alone.
    const double g = (256.0 / mean - 1.0) * 0.5;
    if (!(g > 1.0))
        return;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = f.At(x, y)[c];
                const double p = v * g;
                // Clamped before the cast, because a double beyond the range of uint8_t has no
                // defined conversion. Below that the fraction is cut off: 64 × 1.508 = 96.5 gives
                // 96.
                v = p >= 255.0 ? 255 : uint8_t(p);
            }
}

void Improve(TestFrame& f)
{
    StillCamera::ImproveImage(f.Header(), f.data.data());
}

struct GreyCase {
    const char* name;
    int width, height;
    uint8_t level;
    uint8_t expected;
};

class ImproveImageGrey : public ::testing::TestWithParam<GreyCase> {};

TEST_P(ImproveImageGrey, ScalesEveryByteByTheCommonGain)
{
    const GreyCase& c = GetParam();
    TestFrame f(c.width, c.height, c.level, c.level, c.level);
    Improve(f);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            ASSERT_EQ(f.Rgb(x, y), 0x010101u * c.expected) << "at " << x << "," << y;
    EXPECT_TRUE(f.FillerIntact());
}

INSTANTIATE_TEST_SUITE_P(Cases, ImproveImageGrey,
                         ::testing::Values(GreyCase{"Dark64", 33, 7, 64, 96}, GreyCase{"JustDark85", 8, 8, 85, 86},
                                           GreyCase{"Normal86", 8, 8, 86, 86}, GreyCase{"Bright200", 5, 3, 200, 200},
                                           GreyCase{"Black", 9, 4, 0, 0},
                                           // 162 × 3 = 486 bytes: two filler bytes per row.
                                           GreyCase{"Rows162", 162, 11, 64, 96}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImproveImage, ClampsAtWhite)
{
    TestFrame f(40, 30, 10, 10, 10);
    // One bright pixel in 1200 lifts the mean only to 10.16, for a gain of about 12.1: it passes
    // 255 and is clamped, while the dark ones become 120.
    f.Set(17, 9, 250, 250, 250);
    Improve(f);
    EXPECT_EQ(f.Rgb(17, 9), 0xFFFFFFu);
    TestFrame ref(40, 30, 10, 10, 10);
    ref.Set(17, 9, 250, 250, 250);
    ReferenceImprove(ref);
    EXPECT_EQ(f.data, ref.data);
    EXPECT_GT(f.Rgb(0, 0), 0x0A0A0Au);
}

TEST(ImproveImage, EmptyOrMissingFramesAreLeftAlone)
{
    BITMAPINFOHEADER bih{};
    bih.biBitCount = 24;
    StillCamera::ImproveImage(bih, nullptr);
    uint8_t byte = 7;
    StillCamera::ImproveImage(bih, &byte); // width and height 0
    EXPECT_EQ(byte, 7);
    imaging::ImproveFrame(FrameSurface{});
}

// Random frames of odd widths (filler at every row end) and of several
// darkness levels, against the plain formula, bit for bit.
TEST(ImproveImage, MatchesThePlainFormulaOnRandomFrames)
{
    // The seed is fixed, so a failing frame comes up again in the next run.
    std::mt19937 rng(12345);
    const int widths[] = {1, 3, 5, 7, 15, 17, 31, 161, 333, 641};
    const int maxima[] = {20, 60, 85, 120, 255};
    for (int w : widths)
        for (int maxLevel : maxima) {
            const int h = 1 + int(rng() % 13);
            TestFrame f(w, h), ref(w, h);
            std::uniform_int_distribution<int> level(0, maxLevel);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Separate initialisers run in order; as call arguments the three draws could
                    // come in any order.
                    const uint8_t b = uint8_t(level(rng)), g = uint8_t(level(rng)), r = uint8_t(level(rng));
                    f.Set(x, y, b, g, r);
                    ref.Set(x, y, b, g, r);
                }
            imaging::ImproveFrame(f.Surface());
            ReferenceImprove(ref);
            ASSERT_EQ(f.data, ref.data) << "width " << w << " height " << h << " max " << maxLevel;
        }
}

// Every byte value 0…255 under many different gains: the first row carries
// the ramp, the dark rows below set the mean.
TEST(ImproveImage, EveryByteValueMatchesUnderManyGains)
{
    constexpr int kWidth = 100; // 300 bytes per row: vector body and tail
    for (int dark = 0; dark <= 84; ++dark) {
        // More rows give the dark level more weight against the ramp, and so other gains.
        for (int rows : {4, 9, 40}) {
            TestFrame f(kWidth, rows, uint8_t(dark), uint8_t(dark), uint8_t(dark));
            // Byte i goes to pixel i / 3, channel i % 3; 255 lands in pixel 85, so the row needs
            // at least 86 pixels.
            for (int i = 0; i < 256; ++i)
                f.At(i / 3, 0)[i % 3] = uint8_t(i);
            TestFrame ref = f;
            imaging::ImproveFrame(f.Surface());
            ReferenceImprove(ref);
            ASSERT_EQ(f.data, ref.data) << "dark " << dark << " rows " << rows;
        }
    }
}

} // namespace
