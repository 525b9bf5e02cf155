// The live view's own scaler against known pictures and GStreamer's output.
#include "platform/capture/PreviewScaler.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A GstVideoFrame that owns its buffer.
struct Frame {
    GstVideoInfo info{};
    GstBuffer* buffer = nullptr;
    GstVideoFrame mapped{};

    // The steps build on each other: the format fills info, info gives the buffer size, and the
    // mapping needs both. The frame stays mapped for the object's whole life, so Row and the
    // converter can use it until the destructor runs.
    Frame(GstVideoFormat format, int width, int height)
    {
        gst_video_info_set_format(&info, format, static_cast<guint>(width), static_cast<guint>(height));
        buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
        gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READWRITE);
    }
    ~Frame()
    {
        // The mapping is released first, while this object still holds its buffer reference.
        gst_video_frame_unmap(&mapped);
        gst_buffer_unref(buffer);
    }
    uint8_t* Row(int y, int plane = 0)
    {
        // Rows are stepped by the plane's own stride, which may be larger than the pixels of a row
        // take up; width times pixel size would drift on padded formats.
        return static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, plane)) +
            static_cast<ptrdiff_t>(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, plane);
    }
};

struct Rgb {
    int r, g, b;
};
// Quadrants: top left, top right, bottom left, bottom right.
const Rgb kQuadrant[4] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {128, 128, 128}};

// A BGRx picture of four flat quadrants.
void PaintQuadrants(Frame& bgrx)
{
    const int w = GST_VIDEO_INFO_WIDTH(&bgrx.info), h = GST_VIDEO_INFO_HEIGHT(&bgrx.info);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = bgrx.Row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            // The row half adds 0 or 2 and the column half 0 or 1. With an odd size the middle
            // line goes right or down: at width 161, w / 2 is 80, so column 80 already counts as
            // right.
            const Rgb& c = kQuadrant[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
            p[0] = static_cast<uint8_t>(c.b);
            p[1] = static_cast<uint8_t>(c.g);
            p[2] = static_cast<uint8_t>(c.r);
            p[3] = 255;
        }
    }
}

// GStreamer's own conversion (and scaling, videoscale's default 2-tap bilinear).
void Convert(Frame& from, Frame& to)
{
    // The converter takes ownership of the config structure, so it is not freed here.
    GstVideoConverter* c = gst_video_converter_new(&from.info, &to.info,
        gst_structure_new("config", GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
                          GST_VIDEO_RESAMPLER_METHOD_LINEAR, GST_VIDEO_CONVERTER_OPT_RESAMPLER_TAPS, G_TYPE_UINT, 2u,
                          nullptr));
    ASSERT_NE(c, nullptr);
    gst_video_converter_frame(c, &from.mapped, &to.mapped);
    gst_video_converter_free(c);
}

class PreviewScalerTest : public ::testing::Test {
protected:
    // GStreamer has to be initialised before a test creates its first buffer or converter.
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

struct FormatCase {
    GstVideoFormat format;
    int width, height;     // source
    int outWidth, outHeight;
};

// Each case paints the quadrants in BGRx, lets GStreamer turn them into the source format at the
// same size, then scales that source twice: with PreviewScaler and with GStreamer. The flat
// quadrant centres are held to known colours, the whole picture to GStreamer's result.
TEST_F(PreviewScalerTest, FormatsShrinkAndEnlargeLikeGStreamer)
{
    // Odd sizes leave a chroma sample over and rows unpadded to the end of
    // the buffer, where a sanitizer sees any read past the frame.
    const FormatCase cases[] = {
        {GST_VIDEO_FORMAT_YUY2, 1280, 720, 240, 197}, {GST_VIDEO_FORMAT_UYVY, 640, 480, 240, 197},
        {GST_VIDEO_FORMAT_YVYU, 161, 121, 240, 197},  {GST_VIDEO_FORMAT_YUY2, 162, 120, 61, 47},
        {GST_VIDEO_FORMAT_I420, 1280, 720, 240, 197}, {GST_VIDEO_FORMAT_I420, 161, 121, 240, 197},
        {GST_VIDEO_FORMAT_NV12, 640, 480, 240, 197},  {GST_VIDEO_FORMAT_GRAY8, 320, 240, 240, 197},
        {GST_VIDEO_FORMAT_BGR, 161, 121, 240, 197},   {GST_VIDEO_FORMAT_RGBA, 640, 480, 240, 197},
        {GST_VIDEO_FORMAT_BGRx, 240, 197, 240, 197},  {GST_VIDEO_FORMAT_Y444, 2, 2, 240, 197},
        {GST_VIDEO_FORMAT_BGRx, 640, 360, 240, 197},  {GST_VIDEO_FORMAT_BGRA, 161, 121, 240, 197},
    };
    for (const FormatCase& c : cases) {
        const std::string label = std::string(gst_video_format_to_string(c.format)) + " " + std::to_string(c.width) +
            "x" + std::to_string(c.height) + " to " + std::to_string(c.outWidth) + "x" + std::to_string(c.outHeight);
        const bool gray = c.format == GST_VIDEO_FORMAT_GRAY8;
        Frame picture(GST_VIDEO_FORMAT_BGRx, c.width, c.height);
        PaintQuadrants(picture);
        Frame source(c.format, c.width, c.height);
        Convert(picture, source);
        ASSERT_TRUE(platform::PreviewScaler::Supports(source.info)) << label;

        Frame ours(GST_VIDEO_FORMAT_BGRx, c.outWidth, c.outHeight);
        // A fresh scaler for each case keeps one format's state out of the next; reuse across
        // sizes and formats is tested separately below.
        platform::PreviewScaler scaler;
        ASSERT_TRUE(scaler.Scale(source.mapped, c.outWidth, c.outHeight, ours.Row(0),
                                 GST_VIDEO_FRAME_PLANE_STRIDE(&ours.mapped, 0))) << label;
        Frame theirs(GST_VIDEO_FORMAT_BGRx, c.outWidth, c.outHeight);
        Convert(source, theirs);

        // Inside each quadrant: its colour, upright and not mirrored.
        for (int q = 0; q < 4; ++q) {
            // Samples the centre of each quadrant, away from blended edges. For 240x197 the
            // columns are 60 and 180 and the rows 49 and 147.
            const int x = (q % 2 ? 3 : 1) * c.outWidth / 4, y = (q / 2 ? 3 : 1) * c.outHeight / 4;
            const uint8_t* p = ours.Row(y) + 4 * x;
            Rgb want = kQuadrant[q];
            // Grey has lost the quadrant's colour, so the expected value is read from GStreamer's
            // output, swapping its BGRx bytes into r, g, b order.
            if (gray) {
                const uint8_t* t = theirs.Row(y) + 4 * x;
                want = {t[2], t[1], t[0]};
            }
            EXPECT_NEAR(p[2], want.r, 6) << label << ", quadrant " << q;
            EXPECT_NEAR(p[1], want.g, 6) << label << ", quadrant " << q;
            EXPECT_NEAR(p[0], want.b, 6) << label << ", quadrant " << q;
            EXPECT_EQ(p[3], 255) << label;
        }
        // Everywhere: close to GStreamer's result. Edges and chroma siting
        // differ a little; a tiny source enlarged is aligned differently.
        if (c.width < 16)
            continue;
        // Sums the absolute differences of the three colour bytes, leaving out the fourth. The
        // limit is a mean of 4 levels per byte: at 240x197 that is 141840 bytes, so a sum below
        // 567360.
        long diff = 0;
        for (int y = 0; y < c.outHeight; ++y)
            for (int x = 0; x < c.outWidth * 4; ++x)
                if (x % 4 != 3)
                    diff += std::abs(ours.Row(y)[x] - theirs.Row(y)[x]);
        EXPECT_LT(static_cast<double>(diff) / (c.outWidth * c.outHeight * 3), 4.0) << label;
    }
}

TEST_F(PreviewScalerTest, BlendsNeighboursAndFollowsSizeChanges)
{
    // A grey ramp across 512 columns, shrunk to 64: each output column is the
    // mean of the two source columns around its centre, within rounding.
    Frame ramp(GST_VIDEO_FORMAT_GRAY8, 512, 4);
    // Halving x fits 512 columns into 0 to 255, each level covering two columns.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 512; ++x)
            ramp.Row(y)[x] = static_cast<uint8_t>(x / 2);
    platform::PreviewScaler scaler;
    std::vector<uint32_t> out(64 * 2);
    ASSERT_TRUE(scaler.Scale(ramp.mapped, 64, 2, reinterpret_cast<uint8_t*>(out.data()), 64 * 4));
    // Column x is centred on source position 8x + 4, between columns 8x + 3 and 8x + 4. These hold
    // 4x + 1 and 4x + 2, so the mean is 4x + 1.5; column 10 blends 41 and 42. Grey levels must
    // pass through without being stretched.
    for (int x = 0; x < 64; ++x)
        EXPECT_NEAR(static_cast<int>(out[x] & 0xff), 4 * x + 2, 1) << "column " << x;

    // The same scaler, another size and format.
    Frame yuy2(GST_VIDEO_FORMAT_YUY2, 64, 64);
    // YUY2 alternates luma and chroma bytes. Luma 235 is white in video range and chroma 128 is
    // neutral.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            yuy2.Row(y)[2 * x] = 235, yuy2.Row(y)[2 * x + 1] = 128; // white
    // Zeroing first makes any pixel the scaler fails to write show up in the check below.
    out.assign(8 * 8, 0);
    ASSERT_TRUE(scaler.Scale(yuy2.mapped, 8, 8, reinterpret_cast<uint8_t*>(out.data()), 8 * 4));
    // Luma 235 must be expanded to 255 in all three colours, and the fourth byte must be 255 too.
    for (uint32_t px : out)
        EXPECT_EQ(px, 0xffffffffu);

    // Bad requests leave the output alone.
    EXPECT_FALSE(scaler.Scale(yuy2.mapped, 0, 8, reinterpret_cast<uint8_t*>(out.data()), 8 * 4));
    // Eight BGRx pixels need 32 bytes a row, so a stride of 4 must be refused.
    EXPECT_FALSE(scaler.Scale(yuy2.mapped, 8, 8, reinterpret_cast<uint8_t*>(out.data()), 4));
}

TEST_F(PreviewScalerTest, LeavesDeepAndExoticFormatsToGStreamer)
{
    // These have more than 8 bits per component, pack a pixel into 16 bits, or store the picture
    // in tiles.
    for (GstVideoFormat f : {GST_VIDEO_FORMAT_I420_10LE, GST_VIDEO_FORMAT_v210, GST_VIDEO_FORMAT_RGB16,
                             GST_VIDEO_FORMAT_NV12_64Z32, GST_VIDEO_FORMAT_GRAY16_LE}) {
        GstVideoInfo info;
        gst_video_info_set_format(&info, f, 64, 64);
        EXPECT_FALSE(platform::PreviewScaler::Supports(info)) << gst_video_format_to_string(f);
    }
    GstCaps* preferred = platform::PreviewScaler::PreferredCaps();
    GstCaps* jpegDecoded = gst_caps_from_string("video/x-raw, format=I420");
    // Supports accepts I420, yet the preferred caps must not match it in plain system memory:
    // being able to scale a format and asking for it unscaled are separate decisions.
    EXPECT_FALSE(gst_caps_can_intersect(preferred, jpegDecoded));
    gst_caps_unref(jpegDecoded);
    gst_caps_unref(preferred);
}

} // namespace
