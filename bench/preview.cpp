// The live view's per-frame work for a raw (packed 4:2:2) camera: shrinking
// a frame to the video pane's 240x197 BGRx, by our scaler against what
// videoscale followed by videoconvert do (GStreamer's converter with
// videoscale's default 2-tap bilinear, one thread).
#include "BenchSupport.h"

#include "platform/capture/PreviewScaler.h"

#include <gst/gst.h>

#include <string>

namespace {

constexpr int kPaneWidth = 240, kPaneHeight = 197;

// A case's index in kCases is the argument both benchmarks receive. The target is handed to
// AddRatio as a ratio of our time to GStreamer's, so 0.5 stands for half the time.
struct Case {
    GstVideoFormat format;
    const char* name;
    int width, height;
    double target;
};
// Our cost follows the pane's pixels, GStreamer's the frame's: at 640x480
// the two are about even, from 720p on ours is well ahead.
const Case kCases[] = {
    {GST_VIDEO_FORMAT_YUY2, "YUY2", 640, 480, 1.5},
    {GST_VIDEO_FORMAT_YUY2, "YUY2", 1280, 720, 0.5},
    {GST_VIDEO_FORMAT_UYVY, "UYVY", 1280, 720, 0.5},
};

// A frame with some detail, so that nothing is trivially uniform.
struct Frame {
    GstVideoInfo info;
    GstBuffer* buffer;
    GstVideoFrame mapped;

    explicit Frame(const Case& c)
    {
        // This fills in strides, offsets and total size, which the allocation below relies on.
        // YUY2 takes two bytes a pixel, so a 640x480 frame has a stride of 1280 and 614400 bytes.
        gst_video_info_set_format(&info, c.format, static_cast<guint>(c.width), static_cast<guint>(c.height));
        buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
        gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READWRITE);
        // The packed formats in kCases have a single plane, so this runs once for them; p only
        // shifts the pattern between planes.
        for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&mapped); ++p) {
            auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, p));
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, p);
            const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&mapped, p);
            // The whole stride is written, padding included, so no byte stays uninitialised.
            // Values wrap at 256: x = 40 in row 0 gives 280, stored as 24.
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < stride; ++x)
                    data[y * stride + x] = static_cast<uint8_t>((x * 7 + y * 13 + p * 50) & 0xff);
        }
    }
    ~Frame()
    {
        // The mapping must end before the reference to its buffer is given up. A copied Frame
        // would do both a second time, so objects of this type must not be copied; the same goes
        // for Output.
        gst_video_frame_unmap(&mapped);
        gst_buffer_unref(buffer);
    }
};

// A mapped picture to write into. Its content starts out undefined, which is fine for a
// destination: the scale step fills the intermediate picture before the convert step reads it.
struct Output {
    GstVideoInfo info;
    GstBuffer* buffer;
    GstVideoFrame mapped;

    Output(GstVideoFormat format, int width, int height)
    {
        gst_video_info_set_format(&info, format, static_cast<guint>(width), static_cast<guint>(height));
        buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
        gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READWRITE);
    }
    ~Output()
    {
        gst_video_frame_unmap(&mapped);
        gst_buffer_unref(buffer);
    }
};

void BM_PreviewScaler(benchmark::State& state)
{
    // GStreamer must be initialised before its other calls. Both benchmarks do it, as either may
    // be run alone through a filter; repeated calls have no effect.
    gst_init(nullptr, nullptr);
    const Case& c = kCases[state.range(0)];
    Frame in(c);
    Output out(GST_VIDEO_FORMAT_BGRx, kPaneWidth, kPaneHeight);
    platform::PreviewScaler scaler;
    for (auto _ : state) {
        scaler.Scale(in.mapped, kPaneWidth, kPaneHeight, static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out.mapped, 0)),
                     GST_VIDEO_FRAME_PLANE_STRIDE(&out.mapped, 0));
        // Nothing reads the output, so this makes the compiler treat the written pixels as used
        // and keep the work.
        benchmark::ClobberMemory();
    }
}

GstVideoConverter* MakeConverter(const GstVideoInfo& from, const GstVideoInfo& to)
{
    // The converter takes ownership of the config structure, so only the converter is left for the
    // caller to free. The arguments are variadic: each value must match the type named before it,
    // hence 1u and 2u for G_TYPE_UINT.
    return gst_video_converter_new(const_cast<GstVideoInfo*>(&from), const_cast<GstVideoInfo*>(&to),
        gst_structure_new("config", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1u,
                          GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
                          GST_VIDEO_RESAMPLER_METHOD_LINEAR, GST_VIDEO_CONVERTER_OPT_RESAMPLER_TAPS, G_TYPE_UINT, 2u,
                          nullptr));
}

void BM_ScaleThenConvert(benchmark::State& state)
{
    gst_init(nullptr, nullptr);
    const Case& c = kCases[state.range(0)];
    Frame in(c);
    Output small(c.format, kPaneWidth, kPaneHeight);
    Output out(GST_VIDEO_FORMAT_BGRx, kPaneWidth, kPaneHeight);
    // The first converter changes only the size and the second only the format, as the two
    // separate elements do: 1280x720 YUY2 becomes 240x197 YUY2, then 240x197 BGRx. Both are built
    // outside the loop, so their set-up isn't timed.
    GstVideoConverter* scale = MakeConverter(in.info, small.info);
    GstVideoConverter* convert = MakeConverter(small.info, out.info);
    for (auto _ : state) {
        gst_video_converter_frame(scale, &in.mapped, &small.mapped);
        gst_video_converter_frame(convert, &small.mapped, &out.mapped);
        benchmark::ClobberMemory();
    }
    gst_video_converter_free(convert);
    gst_video_converter_free(scale);
}

int Register()
{
    for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i) {
        // Arg(i) adds "/" and the index to the benchmark's name. The strings given to AddRatio
        // below have to match that, such as "BM_PreviewScaler/1" for YUY2 at 1280x720.
        benchmark::RegisterBenchmark("BM_PreviewScaler", BM_PreviewScaler)->Arg(i);
        benchmark::RegisterBenchmark("BM_ScaleThenConvert", BM_ScaleThenConvert)->Arg(i);
        const Case& c = kCases[i];
        bench::AddRatio(std::string("PreviewScaler_vs_videoscale_videoconvert_") + c.name + "_" + std::to_string(c.width) +
                            "x" + std::to_string(c.height),
                        "BM_PreviewScaler/" + std::to_string(i), "BM_ScaleThenConvert/" + std::to_string(i), c.target);
    }
    return 0;
}
// Initialising this constant is what runs Register, before main starts; the value itself carries
// nothing.
const int registered = Register();

} // namespace
