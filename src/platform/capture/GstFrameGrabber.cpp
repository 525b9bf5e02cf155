// The frame grabber over GStreamer.
#include "platform/capture/GstCaptureObjects.h"

#include "platform/FrameGeometry.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace platform {

namespace {

int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// When the frame was captured, on the steady clock: now less its age on the
// pipeline's clock (a stale frame handed over late is old), or now when it
// has no time stamp.
int64_t CaptureTime(GstElement* element, GstBuffer* buffer)
{
    int64_t now = SteadyNow();
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    GstClock* clock = gst_element_get_clock(element);
    if (clock && GST_CLOCK_TIME_IS_VALID(pts)) {
        const GstClockTime captured = gst_element_get_base_time(element) + pts;
        const GstClockTime clockNow = gst_clock_get_time(clock);
        if (clockNow > captured)
            now -= static_cast<int64_t>(clockNow - captured);
    }
    if (clock)
        gst_object_unref(clock);
    return now;
}

// The frame's presentation time in seconds, 0 when it has none.
double SampleTime(GstBuffer* buffer)
{
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    return GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<double>(pts) / GST_SECOND : 0.0;
}

} // namespace

GstFrameGrabber::GstFrameGrabber()
{
    m_element = gsthandle::MakeElement("identity", nullptr);
    if (!m_element)
        return;
    g_object_set(m_element.get(), "silent", TRUE, nullptr);
    m_sink.reset(gst_element_get_static_pad(m_element.get(), "sink"));
    m_probe = gst_pad_add_probe(m_sink.get(),
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), OnPad, this, nullptr);
}

GstFrameGrabber::~GstFrameGrabber()
{
    if (m_probe && m_sink)
        gst_pad_remove_probe(m_sink.get(), m_probe);
    if (m_converter)
        gst_video_converter_free(m_converter);
}

bool GstFrameGrabber::FrameSize(int* width, int* height) const
{
    const int w = m_seenWidth.load(std::memory_order_relaxed), h = m_seenHeight.load(std::memory_order_relaxed);
    if (w <= 0 || h <= 0)
        return false;
    *width = w;
    *height = h;
    return true;
}

GstPadProbeReturn GstFrameGrabber::OnPad(GstPad*, GstPadProbeInfo* info, gpointer self)
{
    auto* grabber = static_cast<GstFrameGrabber*>(self);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        grabber->OnBuffer(GST_PAD_PROBE_INFO_BUFFER(info));
        // Nobody downstream wants the frame: passing it on through two more
        // elements would be most of the cost of a frame that is not taken.
        if (grabber->m_endsStream.load(std::memory_order_relaxed))
            return GST_PAD_PROBE_DROP;
    } else if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            grabber->OnCaps(caps);
        }
    }
    return GST_PAD_PROBE_OK;
}

void GstFrameGrabber::OnCaps(GstCaps* caps)
{
    const GstStructure* s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    m_jpeg = s && gst_structure_has_name(s, "image/jpeg") && gst_structure_get_int(s, "width", &m_jpegWidth) &&
        gst_structure_get_int(s, "height", &m_jpegHeight) && m_jpegWidth > 0 && m_jpegHeight > 0;
    m_haveInfo = !m_jpeg && caps && gst_video_info_from_caps(&m_info, caps);
    if (m_converter) {
        gst_video_converter_free(m_converter);
        m_converter = nullptr;
    }
    m_seenWidth.store(m_jpeg ? m_jpegWidth : m_haveInfo ? GST_VIDEO_INFO_WIDTH(&m_info) : 0, std::memory_order_relaxed);
    m_seenHeight.store(m_jpeg ? m_jpegHeight : m_haveInfo ? GST_VIDEO_INFO_HEIGHT(&m_info) : 0, std::memory_order_relaxed);
}

void GstFrameGrabber::OnBuffer(GstBuffer* buffer)
{
    FrameCallback* callback = m_callback.load();
    // Converting every frame would cost a good part of a core; only the frame
    // taken for a grab is converted.
    if (!callback || !(m_haveInfo || m_jpeg) || !callback->WantsBuffer())
        return;
    // Settling, or captured before the grab was asked for: the grab stays
    // armed for a later frame.
    const int64_t earliest = std::max(m_skipBefore.load(std::memory_order_relaxed), callback->ArmedAt());
    if (earliest > 0 && CaptureTime(m_element.get(), buffer) < earliest)
        return;
    if (m_jpeg) {
        OnJpegBuffer(buffer, callback);
        return;
    }

    const int width = GST_VIDEO_INFO_WIDTH(&m_info);
    const int height = GST_VIDEO_INFO_HEIGHT(&m_info);
    const long stride = FrameStride(width);
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
    uint8_t* frame = FrameBuffer(size);
    if (!frame)
        return;
    GstVideoFrame in;
    if (!gst_video_frame_map(&in, &m_info, buffer, GST_MAP_READ))
        return;
    bool written = true;
    if (GST_VIDEO_INFO_FORMAT(&m_info) == GST_VIDEO_FORMAT_BGR) {
        // The captured-frame layout is bottom-up.
        const auto* top = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&in, 0));
        const size_t topStride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&in, 0));
        for (int y = 0; y < height; ++y)
            std::memcpy(frame + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride),
                        top + static_cast<size_t>(y) * topStride, static_cast<size_t>(width) * 3);
    } else {
        GstVideoInfo bgr;
        gst_video_info_set_format(&bgr, GST_VIDEO_FORMAT_BGR, static_cast<guint>(width), static_cast<guint>(height));
        GST_VIDEO_INFO_FPS_N(&bgr) = GST_VIDEO_INFO_FPS_N(&m_info);
        GST_VIDEO_INFO_FPS_D(&bgr) = GST_VIDEO_INFO_FPS_D(&m_info);
        GST_VIDEO_INFO_PAR_N(&bgr) = GST_VIDEO_INFO_PAR_N(&m_info);
        GST_VIDEO_INFO_PAR_D(&bgr) = GST_VIDEO_INFO_PAR_D(&m_info);
        if (!m_converter)
            m_converter = gst_video_converter_new(&m_info, &bgr,
                gst_structure_new("config", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1u, nullptr));
        written = m_converter != nullptr;
        if (written) {
            // The converter writes straight into the bottom-up layout: the
            // first row at the buffer's end, a negative stride. It reads
            // only the frame's info and plane pointers, so no buffer is
            // wrapped (nor allocated) for it.
            GstVideoFrame out{};
            out.info = bgr;
            GST_VIDEO_INFO_PLANE_STRIDE(&out.info, 0) = -static_cast<gint>(stride);
            out.data[0] = frame + static_cast<size_t>(height - 1) * static_cast<size_t>(stride);
            gst_video_converter_frame(m_converter, &in, &out);
        }
    }
    gst_video_frame_unmap(&in);
    if (written)
        HandOver(callback, buffer, size);
}

void GstFrameGrabber::OnJpegBuffer(GstBuffer* buffer, FrameCallback* callback)
{
    const long stride = FrameStride(m_jpegWidth);
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(m_jpegHeight);
    uint8_t* frame = FrameBuffer(size);
    GstMapInfo map;
    if (!frame || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    // A damaged frame is skipped: the grab stays armed for the next one.
    const bool decoded = m_decoder.DecodeBottomUp(map.data, map.size, m_jpegWidth, m_jpegHeight, frame, stride);
    gst_buffer_unmap(buffer, &map);
    if (decoded)
        HandOver(callback, buffer, size);
}

uint8_t* GstFrameGrabber::FrameBuffer(size_t size)
{
    // Allocated for the first grab and after the callback gave back a
    // smaller buffer or none (its record was cleared); reused otherwise.
    if (!m_frame || static_cast<size_t>(m_frameCapacity) < size) {
        m_frame.reset(new (std::nothrow) uint8_t[size]);
        m_frameCapacity = m_frame ? static_cast<long>(size) : 0;
    }
    return m_frame.get();
}

void GstFrameGrabber::HandOver(FrameCallback* callback, GstBuffer* buffer, size_t size)
{
    uint8_t* frame = m_frame.release();
    long capacity = m_frameCapacity;
    callback->BufferCB(SampleTime(buffer), frame, capacity, static_cast<long>(size));
    m_frame.reset(frame);
    m_frameCapacity = capacity;
}

} // namespace platform
