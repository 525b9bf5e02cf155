// The live source of the virtual cameras.
#include "TestCamInternal.h"
#include "TestPattern.h"

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace testcam {

// Compresses row by row at quality 80 and replaces the contents of `out`. The input rows must be
// packed, without padding.
void EncodeJpeg(const uint8_t* bgr, int width, int height, std::vector<uint8_t>& out, bool gray)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates one itself and may move it while it grows, so `mem` and
    // `size` are final only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    // The defaults depend on the input colour space, so that is set first; the grey and quality
    // settings come after, or this call would overwrite them.
    jpeg_set_defaults(&cinfo);
    if (gray)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&cinfo, 80, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(bgr) + static_cast<size_t>(cinfo.next_scanline) * width * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    out.assign(mem, mem + size);
    jpeg_destroy_compress(&cinfo);
    // jpeg_destroy_compress leaves the output buffer to the caller, hence the copy into `out` and
    // the free.
    free(mem);
}

namespace {

// The C++ part of the source. It is a separate heap object because GObject only zeroes instance
// memory and runs no constructors for the strings, vectors and atomic in it.
struct SrcState {
    int cameraId = -1;
    // A copy, so a later SetCameras does not change a source that already exists.
    Camera camera;
    bool haveCamera = false;
    Format format = Format::BGR;
    int fpsN = 30, fpsD = 1;
    GstVideoInfo info{};
    std::unique_ptr<TestPattern> pattern;
    std::vector<uint8_t> still;                 // the raw picture at offset 0, rows of info's stride
    // Indexed by frame number modulo the period; an empty entry is not encoded yet. The size stays
    // kPeriod, which Create relies on when indexing.
    std::vector<std::vector<uint8_t>> jpegs;    // encoded frames of one period
    // Number of the next frame since Start. Timestamps, the picture's shift and the counter all
    // derive from it.
    uint64_t frame = 0;
    // Whether this run is to end in a stream error after failAfterFrames frames.
    bool failing = false;
    std::atomic<bool> flushing{false};          // stop waiting for an unplugged camera
};

struct TestCamSrc {
    GstPushSrc parent;
    SrcState* st;
};

struct TestCamSrcClass {
    GstPushSrcClass parent_class;
};

// GObject property ids must be above zero, so PROP_0 only takes up the zero.
enum { PROP_0, PROP_CAMERA_ID, PROP_CAMERA_NAME };

// Declares test_cam_src_init and test_cam_src_class_init, which must keep these names, and sets
// the parent class pointer that Finalize and Query chain up through.
G_DEFINE_TYPE(TestCamSrc, test_cam_src, GST_TYPE_PUSH_SRC)

GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) { BGR, YUY2 }, width = (int) [ 1, 8192 ], "
                    "height = (int) [ 1, 8192 ], framerate = (fraction) [ 1/1, 120/1 ]; "
                    "image/jpeg, width = (int) [ 1, 8192 ], height = (int) [ 1, 8192 ], "
                    "framerate = (fraction) [ 1/1, 120/1 ]"));

SrcState* State(gpointer self)
{
    return reinterpret_cast<TestCamSrc*>(self)->st;
}

// An unknown id is still stored, but haveCamera turns false and `camera` keeps its former
// contents, so readers must check haveCamera first. Start then reports the error.
void SelectCamera(SrcState* st, int id)
{
    st->cameraId = id;
    st->haveCamera = CameraById(id, &st->camera);
}

// BGR (rows of width × 3) to YUY2 (rows of `stride`), BT.601 studio range.
void BgrToYuy2(const uint8_t* bgr, int width, int height, uint8_t* out, int stride)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = bgr + static_cast<size_t>(y) * width * 3;
        uint8_t* d = out + static_cast<size_t>(y) * stride;
        // Each step writes four bytes, Y0 U Y1 V, for two pixels that share the averaged colour.
        for (int x = 0; x < width; x += 2) {
            const uint8_t* p0 = s + x * 3;
            // With an odd width the last pixel is paired with itself. The extra two bytes fit
            // because GStreamer rounds YUY2 strides up to four: width 3 has a stride of 8.
            const uint8_t* p1 = x + 1 < width ? p0 + 3 : p0;
            // White gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235; black gives 16.
            auto luma = [](const uint8_t* p) { return static_cast<uint8_t>(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16); };
            const int b = (p0[0] + p1[0]) / 2, g = (p0[1] + p1[1]) / 2, r = (p0[2] + p1[2]) / 2;
            d[x * 2] = luma(p0);
            // Grey has no colour and gives 128. Pure red gives U = 90 and V = 240.
            d[x * 2 + 1] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            d[x * 2 + 2] = luma(p1);
            d[x * 2 + 3] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    SrcState* st = State(object);
    switch (id) {
    case PROP_CAMERA_ID: SelectCamera(st, g_value_get_int(value)); break;
    case PROP_CAMERA_NAME: {
        const gchar* name = g_value_get_string(value);
        // The name is looked up once, among the cameras listed at this moment. Of the two
        // properties, the one set last decides.
        SelectCamera(st, CameraIdByName(name ? name : ""));
        break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    SrcState* st = State(object);
    switch (id) {
    case PROP_CAMERA_ID: g_value_set_int(value, st->cameraId); break;
    case PROP_CAMERA_NAME: g_value_set_string(value, st->haveCamera ? st->camera.name.c_str() : ""); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void Finalize(GObject* object)
{
    // The state goes first, because the pointer to it lies in the instance, which is gone once the
    // parent chain has finished.
    delete State(object);
    G_OBJECT_CLASS(test_cam_src_parent_class)->finalize(object);
}

GstCaps* GetCaps(GstBaseSrc* src, GstCaps* filter)
{
    SrcState* st = State(src);
    // Without a camera the pad template stands in, so the element can still be linked and asked
    // for caps before one is chosen.
    GstCaps* caps = st->haveCamera ? CameraCaps(st->camera) : gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(src));
    if (filter) {
        // INTERSECT_FIRST keeps the camera's own mode order rather than the filter's. The filter
        // stays the caller's, while the old caps are released here.
        GstCaps* both = gst_caps_intersect_full(caps, filter, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

// Prepares everything Create needs for the negotiated mode: the pattern, an empty JPEG cache and,
// for raw formats, one picture that Create only has to shift. It leaves the frame number alone, so
// new caps within a run do not restart the count.
gboolean SetCaps(GstBaseSrc* src, GstCaps* caps)
{
    SrcState* st = State(src);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    int width = 0, height = 0;
    // A rate of zero is refused because Query and Create divide by fpsN.
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) ||
        !gst_structure_get_fraction(s, "framerate", &st->fpsN, &st->fpsD) || st->fpsN <= 0)
        return FALSE;
    const std::string name = st->haveCamera ? st->camera.name : "Virtual Camera";
    st->pattern = std::make_unique<TestPattern>(width, height, name);
    // Frames cached for the former size or name must not be sent under the new caps.
    st->jpegs.assign(TestPattern::kPeriod, {});
    st->still.clear();
    if (gst_structure_has_name(s, "image/jpeg")) {
        st->format = Format::MJPEG;
        gst_video_info_init(&st->info);
        // The caps of a JPEG stream carry no raw layout, so `info` describes the BGR picture that
        // goes into the encoder. `still` stays empty in this mode.
        gst_video_info_set_format(&st->info, GST_VIDEO_FORMAT_BGR, static_cast<guint>(width), static_cast<guint>(height));
        return TRUE;
    }
    if (!gst_video_info_from_caps(&st->info, caps))
        return FALSE;
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&st->info, 0);
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * 3 * static_cast<size_t>(height));
    st->pattern->Render(0, bgr.data(), width * 3);
    // Sized by GStreamer's layout, not by width alone: a BGR row of 161 pixels has 483 bytes but a
    // stride of 484. The zero fill gives the padding a defined value.
    st->still.assign(GST_VIDEO_INFO_SIZE(&st->info), 0);
    if (GST_VIDEO_INFO_FORMAT(&st->info) == GST_VIDEO_FORMAT_YUY2) {
        st->format = Format::YUY2;
        BgrToYuy2(bgr.data(), width, height, st->still.data(), stride);
    } else {
        st->format = Format::BGR;
        for (int y = 0; y < height; ++y)
            std::memcpy(st->still.data() + static_cast<size_t>(y) * stride, bgr.data() + static_cast<size_t>(y) * width * 3,
                        static_cast<size_t>(width) * 3);
    }
    return TRUE;
}

// Checks the camera, then resets the run. Returning FALSE after posting the error makes the state
// change fail.
gboolean Start(GstBaseSrc* src)
{
    SrcState* st = State(src);
    if (!st->haveCamera) {
        GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("No such virtual camera"), (nullptr));
        return FALSE;
    }
    if (st->camera.failStart) {
        GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Could not open %s", st->camera.name.c_str()),
                          ("the virtual camera refuses to start"));
        return FALSE;
    }
    // Taken only after the checks above, so a camera that refuses to start does not use up one of
    // its failing starts.
    st->failing = TakeFailingStart(st->cameraId);
    st->frame = 0;
    return TRUE;
}

gboolean Stop(GstBaseSrc* src)
{
    // Drops the encoded pictures but keeps kPeriod empty entries, so indexing stays valid.
    State(src)->jpegs.assign(TestPattern::kPeriod, {});
    return TRUE;
}

// Sets the pace: for a live source the base class waits on the clock until `start` before it
// pushes the buffer. Without these times frames would leave as fast as Create makes them.
void GetTimes(GstBaseSrc* src, GstBuffer* buffer, GstClockTime* start, GstClockTime* end)
{
    *start = *end = GST_CLOCK_TIME_NONE;
    if (!gst_base_src_is_live(src))
        return;
    const GstClockTime ts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(ts)) {
        *start = ts;
        if (GST_BUFFER_DURATION_IS_VALID(buffer))
            *end = ts + GST_BUFFER_DURATION(buffer);
    }
}

gboolean Query(GstBaseSrc* src, GstQuery* query)
{
    SrcState* st = State(src);
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY && st->fpsN > 0) {
        // One frame of latency, as both minimum and maximum: 33333333 ns at 30 frames per second.
        const GstClockTime frame = gst_util_uint64_scale(GST_SECOND, static_cast<guint64>(st->fpsD), static_cast<guint64>(st->fpsN));
        gst_query_set_latency(query, TRUE, frame, frame);
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(test_cam_src_parent_class)->query(src, query);
}

// Called from another thread to get the streaming thread out of Create. The flag ends the wait for
// an absent camera within about one 20 ms sleep, and UnlockStop must clear it before frames can be
// awaited again.
gboolean Unlock(GstBaseSrc* src)
{
    State(src)->flushing = true;
    return TRUE;
}

gboolean UnlockStop(GstBaseSrc* src)
{
    State(src)->flushing = false;
    return TRUE;
}

// The counter cells in YUY2 rows: white or black, no colour.
void StampCounterYuy2(uint8_t* data, int width, int height, int stride, uint64_t n)
{
    // StampCounter writes only 235 or 16, so the fill value 1 marks pixels it did not touch. A
    // picture too small for the counter stays all 1 and nothing is copied.
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * 3 * static_cast<size_t>(height), 1);
    StampCounter(bgr.data(), width, height, width * 3, n);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t v = bgr[(static_cast<size_t>(y) * width + x) * 3];
            if (v == 1)
                continue;
            uint8_t* px = data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 2;
            px[0] = v;
            // The second byte of a pixel is U or V, and 128 is neutral for both. Cells start and
            // end on even columns, so no colour pair is left half changed.
            px[1] = 128;
        }
}

// Makes one frame: waits while the camera is absent, fails if this run is due to, then builds a
// JPEG or shifts the raw picture and stamps the time. The base class calls it repeatedly on the
// streaming thread.
GstFlowReturn Create(GstPushSrc* src, GstBuffer** out)
{
    SrcState* st = State(src);
    // No pattern means SetCaps has not succeeded yet.
    if (!st->pattern)
        return GST_FLOW_NOT_NEGOTIATED;
    // Unplugged: nothing arrives, and nothing says so.
    while (!Present(st->camera)) {
        if (st->flushing)
            return GST_FLOW_FLUSHING;
        // The presence file is polled 50 times a second. The frame number stands still meanwhile,
        // so numbers and timestamps go on without a gap afterwards.
        g_usleep(20000);
    }
    // A negative darkFrames means no warm-up; the clamp keeps it from turning into a huge unsigned
    // number.
    const bool dark = st->frame < static_cast<uint64_t>(std::max(0, st->camera.darkFrames));
    // With failAfterFrames at 10, frames 0 to 9 are delivered and the next call posts the error.
    if (st->failing && st->frame >= static_cast<uint64_t>(st->camera.failAfterFrames)) {
        GST_ELEMENT_ERROR(src, RESOURCE, READ, ("%s stopped delivering frames", st->camera.name.c_str()),
                          ("the virtual camera was unplugged"));
        return GST_FLOW_ERROR;
    }
    const TestPattern& pat = *st->pattern;
    GstBuffer* buffer;
    if (st->format == Format::MJPEG) {
        // Frames that differ each time are encoded each time.
        const bool unique = dark || st->camera.counter;
        std::vector<uint8_t> own;
        // A shared entry is encoded the first time round and reused one period later, which needs
        // Render to repeat after kPeriod frames. Dark or numbered frames must stay out of the
        // cache, or they would come back later.
        std::vector<uint8_t>& jpeg = unique ? own : st->jpegs[st->frame % TestPattern::kPeriod];
        if (jpeg.empty()) {
            // Starts zeroed, so skipping Render leaves a black picture.
            std::vector<uint8_t> bgr(static_cast<size_t>(pat.Width()) * 3 * static_cast<size_t>(pat.Height()));
            if (!dark)
                pat.Render(st->frame, bgr.data(), pat.Width() * 3);
            if (st->camera.counter)
                StampCounter(bgr.data(), pat.Width(), pat.Height(), pat.Width() * 3, st->frame);
            EncodeJpeg(bgr.data(), pat.Width(), pat.Height(), jpeg);
        }
        // The buffer needs its own copy: `own` ends with this block, and cached entries are
        // cleared by Stop and SetCaps.
        buffer = gst_buffer_new_memdup(jpeg.data(), jpeg.size());
    } else {
        buffer = gst_buffer_new_allocate(nullptr, st->still.size(), nullptr);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            gst_buffer_unref(buffer);
            return GST_FLOW_ERROR;
        }
        const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&st->info, 0);
        const size_t bpp = st->format == Format::YUY2 ? 2 : 3;
        const size_t row = static_cast<size_t>(pat.Width()) * bpp;
        // A shift in bytes. For YUY2 it has to be an even number of pixels, otherwise U and V
        // would change places.
        const size_t off = static_cast<size_t>(pat.Offset(st->frame)) * bpp;
        for (int y = 0; y < pat.Height(); ++y) {
            const uint8_t* s = st->still.data() + static_cast<size_t>(y) * stride;
            uint8_t* d = map.data + static_cast<size_t>(y) * stride;
            // Rotates the row to the left: at 640 YUY2 pixels a row has 1280 bytes, and a shift of
            // 10 pixels puts bytes 20 to 1279 first and bytes 0 to 19 after them. The test against
            // `row` keeps row - off from wrapping below zero.
            if (pat.RowMoves(y) && off && off < row) {
                std::memcpy(d, s + off, row - off);
                std::memcpy(d + row - off, s, off);
            } else {
                std::memcpy(d, s, static_cast<size_t>(stride));
            }
        }
        // Overwrites the finished picture. Black in YUY2 is luma 16 at even bytes and colour 128
        // at odd ones; zeros would show as green.
        if (dark) {
            for (int y = 0; y < pat.Height(); ++y) {
                uint8_t* d = map.data + static_cast<size_t>(y) * stride;
                for (size_t x = 0; x < row; ++x)
                    d[x] = st->format == Format::YUY2 ? (x % 2 ? 128 : 16) : 0;
            }
        }
        // Comes after the blackening, so warm-up frames carry their number too.
        if (st->camera.counter) {
            if (st->format == Format::YUY2)
                StampCounterYuy2(map.data, pat.Width(), pat.Height(), stride, st->frame);
            else
                StampCounter(map.data, pat.Width(), pat.Height(), stride, st->frame);
        }
        gst_buffer_unmap(buffer, &map);
    }
    const guint64 n = static_cast<guint64>(st->fpsN), d = static_cast<guint64>(st->fpsD);
    // Computed from the frame number each time instead of adding durations, so rounding does not
    // build up: at 30 frames per second frame 1 is at 33333333 ns and frame 3 at exactly 100000000
    // ns.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(st->frame * GST_SECOND, d, n);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(GST_SECOND, d, n);
    GST_BUFFER_OFFSET(buffer) = st->frame;
    // Counts only frames that were made; the error returns above leave the number as it was.
    ++st->frame;
    *out = buffer;
    return GST_FLOW_OK;
}

void test_cam_src_class_init(TestCamSrcClass* klass)
{
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;
    // The default of -1 matches SrcState::cameraId and selects no camera.
    g_object_class_install_property(object, PROP_CAMERA_ID,
        g_param_spec_int("camera-id", "Camera id", "Which virtual camera", -1, G_MAXINT, -1,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(object, PROP_CAMERA_NAME,
        g_param_spec_string("camera-name", "Camera name", "Which virtual camera, by name", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Virtual camera", "Source/Video",
                                          "A live moving test picture that shows the camera's name", "vornetcam");
    // The base source class builds its pad from the template named "src", so the template must be
    // added here, before an instance exists.
    gst_element_class_add_static_pad_template(element, &srcTemplate);

    GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
    base->get_caps = GetCaps;
    base->set_caps = SetCaps;
    base->start = Start;
    base->stop = Stop;
    base->get_times = GetTimes;
    base->query = Query;
    base->unlock = Unlock;
    base->unlock_stop = UnlockStop;
    // GstPushSrc has its own create without offset and size, so this goes into its class and not
    // into GstBaseSrc's.
    GST_PUSH_SRC_CLASS(klass)->create = Create;
}

void test_cam_src_init(TestCamSrc* self)
{
    self->st = new SrcState;
    // GetTimes returns times only for a live source, so the frame rate depends on this. The time
    // format makes the segment count in nanoseconds, like the timestamps from Create.
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

} // namespace

GType TestCamSrcGetType()
{
    return test_cam_src_get_type();
}

} // namespace testcam
