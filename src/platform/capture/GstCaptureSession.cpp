// The capture session over GStreamer: the camera's source (a bin whose pad may
// appear late) → caps pinned to the chosen format → grabber → scale → convert
// → appsink → the preview widget, all on the
// source's streaming thread.
// Packed 4:2:2 frames pass the scaler and converter untouched and are shrunk
// to the pane's size by the sink's own code in one pass; other raw formats
// arrive as BGRx at the pane's size. JPEG frames are not decoded in the
// pipeline at all: the grabber decodes the one it takes, the sink a reduced
// one (no scaler or converter then).
#include "platform/capture/GstCaptureObjects.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace platform {

using namespace gsthandle;

namespace {

// How long a start may take before the camera counts as not delivering.
constexpr auto kFirstFrameTimeout = std::chrono::seconds(10);
// A running camera may pause this long (or three frame intervals of a slow
// one) before it counts as lost.
constexpr auto kStallTimeout = std::chrono::seconds(5);

int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The last line of GStreamer's debug text: the element's own words, after
// the file, function and object path that precede them.
std::string DebugWords(const gchar* debug)
{
    if (!debug)
        return {};
    std::string text = debug;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    const size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

// "element: debug words", the detail of a bus message's log line.
std::string MessageDetail(GstMessage* message, const gchar* debug)
{
    std::string detail = GST_MESSAGE_SRC_NAME(message) ? GST_MESSAGE_SRC_NAME(message) : "";
    const std::string words = DebugWords(debug);
    if (!words.empty())
        detail += detail.empty() ? words : ": " + words;
    return detail;
}

// The BGRx frame as an image that wraps the mapped buffer, which stays
// alive (and out of the converter's pool) until the widget lets go of the
// image: no copy.
PaneFrame WrapBuffer(GstBuffer* buffer, const GstVideoInfo& info)
{
    const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
    const size_t offset = meta ? meta->offset[0] : GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
    const int stride = meta ? meta->stride[0] : GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    if (width <= 0 || height <= 0 || stride < width * 4)
        return PaneFrame();
    struct Mapped {
        GstBuffer* buffer;
        GstMapInfo map;
    };
    auto* mapped = new Mapped{gst_buffer_ref(buffer), GstMapInfo{}};
    if (!gst_buffer_map(mapped->buffer, &mapped->map, GST_MAP_READ)) {
        gst_buffer_unref(mapped->buffer);
        delete mapped;
        return PaneFrame();
    }
    auto release = [mapped] {
        gst_buffer_unmap(mapped->buffer, &mapped->map);
        gst_buffer_unref(mapped->buffer);
        delete mapped;
    };
    if (mapped->map.size < offset + static_cast<size_t>(stride) * static_cast<size_t>(height - 1) + static_cast<size_t>(width) * 4) {
        release();
        return PaneFrame();
    }
    // Read only: nobody writes a frame the widget was given.
    return PaneFrame::Wrap(mapped->map.data + offset, width, height, stride, release);
}

} // namespace

GstCaptureSession::GstCaptureSession() : m_pipeline(gst_pipeline_new(nullptr))
{
    gst_object_ref_sink(m_pipeline.get());
    BusPtr bus(gst_element_get_bus(m_pipeline.get()));
    // A sync handler sees errors on whichever thread raises them, also while
    // the GUI thread waits in Run; nothing is queued on the bus.
    gst_bus_set_sync_handler(bus.get(), OnBusMessage, this, nullptr);
}

GstCaptureSession::~GstCaptureSession()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
    if (m_padAdded && m_sourceBin)
        g_signal_handler_disconnect(m_sourceBin, m_padAdded);
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    BusPtr bus(gst_element_get_bus(m_pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    SetPreviewTarget(nullptr);
}

bool GstCaptureSession::Contains(GstElement* element) const
{
    return element && GST_OBJECT_PARENT(element) == GST_OBJECT(m_pipeline.get());
}

bool GstCaptureSession::AddSource(const std::shared_ptr<CameraSource>& source)
{
    auto* gstSource = dynamic_cast<GstCameraSource*>(source.get());
    GstElement* bin = gstSource ? gstSource->Bin() : nullptr;
    if (!bin || GST_OBJECT_PARENT(bin) || m_source)
        return false;
    gst_element_set_name(bin, "camera");
    // The source object keeps its own reference: the bin adds one.
    if (!gst_bin_add(GST_BIN(m_pipeline.get()), bin))
        return false;
    m_source = source;
    m_gstSource = gstSource;
    m_sourceBin = bin;
    return true;
}

bool GstCaptureSession::AddGrabber(FrameCallback* callback)
{
    if (m_grabber)
        return false;
    auto grabber = std::make_unique<GstFrameGrabber>();
    if (!grabber->Valid())
        return false;
    gst_element_set_name(grabber->Element(), "grabber");
    if (!gst_bin_add(GST_BIN(m_pipeline.get()), grabber->Element()))
        return false;
    grabber->SetCallback(callback);
    m_grabber = std::move(grabber);
    return true;
}

bool GstCaptureSession::SetFormat(const VideoFormat& format)
{
    // The grabber hands 24-bit frames to its callback, converting the one it
    // takes from any raw format or JPEG; a format GStreamer cannot read is
    // no request it can meet.
    if (!format.caps.empty()) {
        CapsPtr caps(gst_caps_from_string(format.caps.c_str()));
        if (!caps || gst_caps_is_empty(caps.get()))
            return false;
    }
    m_format = format;
    return true;
}

std::string GstCaptureSession::TakeError()
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::string error = m_error;
    m_error.clear();
    return error;
}

bool GstCaptureSession::Link()
{
    if (!m_source || !m_grabber || !Contains(m_sourceBin) || m_capsFilter)
        return false;
    PadPtr sourcePad(gst_element_get_static_pad(m_sourceBin, "src"));
    if (!sourcePad)
        return LinkLate();

    // Opening the device here finds a camera that is busy or gone.
    TakeError();
    if (gst_element_set_state(m_sourceBin, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
        return false;

    // The caps to pin: the chosen format, or the camera's first when any
    // will do. Width and height are always pinned, or the live view's small
    // size would travel upstream.
    // Some sources (pipewiresrc) answer ANY until they stream; the device's
    // own caps say what the camera offers then.
    CapsPtr offered(gst_pad_query_caps(sourcePad.get(), nullptr));
    if (!offered || gst_caps_is_empty(offered.get()) || gst_caps_is_any(offered.get()))
        offered = m_gstSource->OfferedCaps();
    if (!offered || gst_caps_is_empty(offered.get()))
        return false;
    CapsPtr pinned;
    if (!m_format.caps.empty()) {
        CapsPtr wanted(gst_caps_from_string(m_format.caps.c_str()));
        if (!wanted)
            return false;
        pinned.reset(gst_caps_intersect_full(wanted.get(), offered.get(), GST_CAPS_INTERSECT_FIRST));
    } else {
        pinned.reset(gst_caps_copy_nth(offered.get(), 0));
    }
    if (!pinned || gst_caps_is_empty(pinned.get()) || gst_caps_is_any(pinned.get()))
        return false;
    pinned.reset(gst_caps_fixate(pinned.release()));
    const GstStructure* s = gst_caps_get_structure(pinned.get(), 0);
    int width = 0, height = 0;
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height))
        return false;

    GstElement* capsfilter = gst_element_factory_make("capsfilter", "format");
    if (!capsfilter)
        return false;
    g_object_set(capsfilter, "caps", pinned.get(), nullptr);
    gst_bin_add(GST_BIN(m_pipeline.get()), capsfilter);
    m_capsFilter = capsfilter;
    // JPEG frames travel undecoded: the grabber decodes the frame it takes
    // and the preview sink a reduced one.
    if (gst_structure_has_name(s, "image/jpeg")) {
        m_sourceJpeg = true;
    } else if (!gst_structure_has_name(s, "video/x-raw")) {
        return false;
    } else {
        CapsPtr preferred(PreviewScaler::PreferredCaps());
        m_sinkScales = gst_caps_can_intersect(pinned.get(), preferred.get());
    }
    if (!gst_element_link(m_sourceBin, capsfilter) || !gst_element_link(capsfilter, m_grabber->Element()))
        return false;

    int fpsN = 0, fpsD = 1;
    if (gst_structure_get_fraction(s, "framerate", &fpsN, &fpsD) && fpsN > 0 && fpsD > 0) {
        const auto threeFrames = std::chrono::nanoseconds(gst_util_uint64_scale(3 * GST_SECOND, fpsD, fpsN));
        m_stallBound = std::max<std::chrono::nanoseconds>(kStallTimeout, threeFrames);
    }
    gst_pad_add_probe(sourcePad.get(), GST_PAD_PROBE_TYPE_BUFFER, OnSourceBuffer, this, nullptr);
    m_width = width;
    m_height = height;
    m_hasSource = true;
    return true;
}

bool GstCaptureSession::LinkLate()
{
    // The source shows its pad only once it plays (a decoder that has seen
    // the stream, a network source that has connected): the rest of the
    // session waits for it behind the format's caps, and the pad is linked
    // from the streaming thread that adds it. Its frames are raw video
    // whose size is what the source sends.
    GstElement* capsfilter = gst_element_factory_make("capsfilter", "format");
    if (!capsfilter)
        return false;
    CapsPtr caps(m_format.caps.empty() ? gst_caps_new_empty_simple("video/x-raw")
                                       : gst_caps_from_string(m_format.caps.c_str()));
    if (!caps)
        return false;
    g_object_set(capsfilter, "caps", caps.get(), nullptr);
    gst_bin_add(GST_BIN(m_pipeline.get()), capsfilter);
    m_capsFilter = capsfilter;
    if (!gst_element_link(capsfilter, m_grabber->Element()))
        return false;
    m_padAdded = g_signal_connect(m_sourceBin, "pad-added", G_CALLBACK(OnSourcePadAdded), this);
    m_hasSource = true;
    return true;
}

void GstCaptureSession::OnSourcePadAdded(GstElement*, GstPad* pad, gpointer self)
{
    auto* session = static_cast<GstCaptureSession*>(self);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    PadPtr sink(gst_element_get_static_pad(session->m_capsFilter, "sink"));
    if (!sink || gst_pad_is_linked(sink.get()))
        return;
    if (gst_pad_link(pad, sink.get()) != GST_PAD_LINK_OK) {
        session->Fail({CaptureEvent::Kind::Failed, "the camera's stream cannot be read",
                       GST_OBJECT_NAME(pad) ? std::string(GST_OBJECT_NAME(pad)) : std::string()});
        return;
    }
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnSourceBuffer, session, nullptr);
}

bool GstCaptureSession::FrameSize(int* width, int* height)
{
    if (m_width > 0 && m_height > 0) {
        *width = m_width;
        *height = m_height;
        return true;
    }
    // A source that links late tells once its first frame came: Run saw it
    // leave the source, its caps reach the grabber a moment later.
    if (!m_grabber || !m_padAdded)
        return false;
    for (int waited = 0; waited < 2000; waited += 10) {
        if (m_grabber->FrameSize(width, height))
            return true;
        if (!m_everRan)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool GstCaptureSession::AddLiveView(PreviewTarget* target, int width, int height)
{
    if (!m_grabber || m_previewSink || !target)
        return false;
    // No queue, so no thread of its own: the pane's frame is made on the
    // streaming thread right after the grabber saw the frame, and the frame
    // is freed before the source makes the next one. A queue would hold one
    // more full frame (about 2 MB resident for a 720p raw camera) and cost
    // a thread wake-up per frame. The grabber loses nothing: it runs before
    // the preview, whose work per frame is a reduced decode or a shrink to
    // the pane, and a camera that delivers faster than that drops frames in
    // its driver, as the leaky queue did in the pipeline.
    GstElement* sink = gst_element_factory_make("appsink", "preview");
    GstElement* caps = m_sourceJpeg ? nullptr : gst_element_factory_make("capsfilter", "preview-caps");
    // For the formats the sink shrinks itself the scaler and the converter
    // negotiate passthrough.
    const std::vector<GstElement*> chain = m_sourceJpeg
        ? std::vector<GstElement*>{sink}
        : std::vector<GstElement*>{gst_element_factory_make("videoscale", "preview-scale"),
                                   gst_element_factory_make("videoconvert", "preview-convert"), caps, sink};
    if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) {
        for (GstElement* e : chain)
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return false;
    }
    // Nothing asks the sink for its last frame: kept, it would hold one more
    // of the camera's full frames (1.8 MB at 720p raw) for nothing.
    g_object_set(sink, "drop", TRUE, "max-buffers", 1u, "sync", FALSE, "emit-signals", FALSE, "enable-last-sample", FALSE,
                 nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = OnPreviewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    for (GstElement* e : chain)
        gst_bin_add(GST_BIN(m_pipeline.get()), e);
    m_previewCaps = caps;
    m_previewSink = sink;
    m_previewWidth = width;
    m_previewHeight = height;
    ApplyPreviewSize();
    if (!gst_element_link(m_grabber->Element(), chain.front()))
        return false;
    for (size_t i = 1; i < chain.size(); ++i)
        if (!gst_element_link(chain[i - 1], chain[i]))
            return false;
    SetPreviewTarget(target);
    if (m_source)
        m_source->SetContinuous(true);
    return true;
}

bool GstCaptureSession::Discard()
{
    if (!m_grabber || m_previewSink)
        return false;
    // Nobody watches: the frames end here, undecoded, once the grabber has
    // seen them; the camera keeps streaming so that its exposure stays settled.
    GstElement* sink = gst_element_factory_make("fakesink", "discard");
    if (!sink)
        return false;
    g_object_set(sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_bin_add(GST_BIN(m_pipeline.get()), sink);
    if (!gst_element_link(m_grabber->Element(), sink))
        return false;
    // The sink only completes the session for its events and state changes;
    // the frames themselves stop at the grabber.
    m_grabber->EndStreamHere();
    if (m_source)
        m_source->SetContinuous(false);
    return true;
}

void GstCaptureSession::ApplyPreviewSize()
{
    m_paneWidth.store(std::max(1, m_previewWidth));
    m_paneHeight.store(std::max(1, m_previewHeight));
    if (!m_previewCaps)
        return;
    // The camera's own format when the sink shrinks it; else (and should
    // that fail to negotiate) BGRx at the pane's size.
    CapsPtr caps(m_sinkScales ? PreviewScaler::PreferredCaps() : gst_caps_new_empty());
    gst_caps_append(caps.get(), gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                                                    m_paneWidth.load(), "height", G_TYPE_INT, m_paneHeight.load(), nullptr));
    g_object_set(m_previewCaps, "caps", caps.get(), nullptr);
}

void GstCaptureSession::SetEventCallback(std::function<void(const CaptureEvent&)> callback)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_eventCallback = std::move(callback);
}

bool GstCaptureSession::Run()
{
    // Running already (woken ahead of a grab): the camera settles once.
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    if (gst_element_get_state(m_pipeline.get(), &current, &pending, 0) == GST_STATE_CHANGE_SUCCESS &&
        current == GST_STATE_PLAYING && m_everRan) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_watching)
            return true;
    }
    const int64_t settled = SteadyNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(m_settle).count();
    if (m_grabber)
        m_grabber->SkipFramesBefore(settled);
    uint64_t framesBefore;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_error.clear();
        framesBefore = m_frames;
        m_awaitingFrame.store(true, std::memory_order_release);
    }
    // set_state succeeding proves nothing for a live source: wait for a frame
    // or an error. A source that fails puts its error on the bus first.
    const GstStateChangeReturn ret = gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    std::unique_lock<std::mutex> lock(m_lock);
    // Without a source nothing could deliver a frame.
    const bool flowing = ret != GST_STATE_CHANGE_FAILURE &&
        (!m_hasSource || m_changed.wait_for(lock, kFirstFrameTimeout,
                                            [&] { return m_frames > framesBefore || !m_error.empty(); }));
    m_awaitingFrame.store(false, std::memory_order_release);
    if (ret == GST_STATE_CHANGE_FAILURE)
        return false;
    if (!m_hasSource)
        return true;
    // A camera that ran before and does not come back from a pause is lost:
    // the watchdog reports it from the moment of this start.
    if (m_everRan || (flowing && m_error.empty())) {
        m_lastFrame.store(SteadyNow(), std::memory_order_relaxed);
        m_watching = true;
        if (!m_watchdog.joinable())
            m_watchdog = std::thread([this] { Watch(); });
    }
    if (!flowing || !m_error.empty())
        return false;
    m_everRan = true;
    return true;
}

void GstCaptureSession::Watch()
{
    // Asleep until a stall could be declared: the source's last frame plus
    // the bound. Woken then, it finds the frames that came meanwhile and
    // sleeps on, so a running camera costs a wake-up per bound, not per
    // poll. Not watching, it looks again after a bound (Run stamps the last
    // frame when watching starts).
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_quit) {
        std::chrono::nanoseconds wait = m_stallBound;
        if (m_watching && m_everRan && !m_errorReported) {
            const auto silent = std::chrono::nanoseconds(SteadyNow() - m_lastFrame.load(std::memory_order_relaxed));
            if (silent >= m_stallBound) {
                m_watching = false;
                const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(silent).count());
                lock.unlock();
                Fail({CaptureEvent::Kind::Failed, "no frame from the camera for " + std::to_string(seconds) + " s", {}});
                lock.lock();
                continue;
            }
            wait = m_stallBound - silent;
        }
        m_changed.wait_for(lock, wait);
    }
}

void GstCaptureSession::Fail(const CaptureEvent& event)
{
    std::function<void(const CaptureEvent&)> report;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_error.empty())
            m_error = event.text;
        if (m_everRan && !m_errorReported && m_eventCallback) {
            m_errorReported = true;
            report = m_eventCallback;
        }
    }
    m_changed.notify_all();
    if (report)
        report(event);
}

void GstCaptureSession::Warn(const CaptureEvent& event)
{
    std::function<void(const CaptureEvent&)> report;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        report = m_eventCallback;
    }
    if (report)
        report(event);
}

bool GstCaptureSession::Pause()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_watching = false;
    }
    // A live source answers NO_PREROLL and delivers nothing until it runs again.
    return gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
}

bool GstCaptureSession::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_watching = false;
    }
    // Returns once the streaming threads have ended.
    return gst_element_set_state(m_pipeline.get(), GST_STATE_NULL) != GST_STATE_CHANGE_FAILURE;
}

GstBusSyncReply GstCaptureSession::OnBusMessage(GstBus*, GstMessage* message, gpointer self)
{
    auto* session = static_cast<GstCaptureSession*>(self);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        const bool failed = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
        if (failed)
            gst_message_parse_error(message, &error, &debug);
        else
            gst_message_parse_warning(message, &error, &debug);
        CaptureEvent event{failed ? CaptureEvent::Kind::Failed : CaptureEvent::Kind::Warning,
                           error && error->message ? error->message : "unknown error", MessageDetail(message, debug)};
        g_clear_error(&error);
        g_free(debug);
        if (failed)
            session->Fail(event);
        else
            session->Warn(event);
        break;
    }
    case GST_MESSAGE_EOS:
        // A camera does not end by itself: its stream ended because the
        // camera (or its server) went away. Recovery starts now, not when
        // the watchdog finds it silent.
        session->Fail({CaptureEvent::Kind::Failed, "the camera's stream ended", {}});
        break;
    default:
        break;
    }
    return GST_BUS_DROP;
}

GstPadProbeReturn GstCaptureSession::OnSourceBuffer(GstPad*, GstPadProbeInfo*, gpointer self)
{
    auto* graph = static_cast<GstCaptureSession*>(self);
    graph->m_lastFrame.store(SteadyNow(), std::memory_order_relaxed);
    // Frames are counted only while Run waits for one.
    if (!graph->m_awaitingFrame.load(std::memory_order_acquire))
        return GST_PAD_PROBE_OK;
    {
        std::lock_guard<std::mutex> guard(graph->m_lock);
        ++graph->m_frames;
    }
    graph->m_changed.notify_all();
    return GST_PAD_PROBE_OK;
}

GstFlowReturn GstCaptureSession::OnPreviewSample(GstAppSink* sink, gpointer self)
{
    auto* graph = static_cast<GstCaptureSession*>(self);
    SamplePtr sample(gst_app_sink_pull_sample(sink));
    if (!sample)
        return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstCaps* caps = gst_sample_get_caps(sample.get());
    if (!buffer || !caps)
        return GST_FLOW_OK;
    const int paneWidth = graph->m_paneWidth.load(), paneHeight = graph->m_paneHeight.load();
    if (graph->m_sourceJpeg) {
        if (PaneFrame image = graph->ShrinkJpeg(buffer, paneWidth, paneHeight); !image.IsNull())
            graph->PostPreview(std::move(image));
        return GST_FLOW_OK;
    }
    // Parsing the caps for every frame would cost more than the rest of the
    // hand-over; they change rarely. The held reference keeps the pointer
    // comparison sound.
    GstVideoInfo& info = graph->m_previewInfo;
    if (caps != graph->m_previewInfoCaps.get()) {
        graph->m_previewInfoCaps.reset();
        if (!gst_video_info_from_caps(&info, caps))
            return GST_FLOW_OK;
        graph->m_previewInfoCaps.reset(gst_caps_ref(caps));
    }
    const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    PaneFrame image;
    if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGRx && width == paneWidth && height == paneHeight) {
        image = WrapBuffer(buffer, info);
    } else {
        PaneFrame* pane = graph->FreePaneImage(paneWidth, paneHeight);
        GstVideoFrame frame;
        if (!pane || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
            return GST_FLOW_OK;
        const bool scaled =
            graph->m_scaler.Scale(frame, paneWidth, paneHeight, pane->Bits(), pane->Stride());
        gst_video_frame_unmap(&frame);
        if (!scaled)
            return GST_FLOW_OK;
        image = *pane;
    }
    if (!image.IsNull())
        graph->PostPreview(std::move(image));
    return GST_FLOW_OK;
}

PaneFrame GstCaptureSession::ShrinkJpeg(GstBuffer* buffer, int paneWidth, int paneHeight)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return PaneFrame();
    int width = 0, height = 0;
    const bool decoded = m_previewDecoder.DecodeReduced(map.data, map.size, paneWidth, paneHeight, m_previewPixels, width, height);
    gst_buffer_unmap(buffer, &map);
    if (!decoded)
        return PaneFrame();
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRx, static_cast<guint>(width), static_cast<guint>(height));
    const uint8_t* planes[1] = {m_previewPixels.data()};
    const int strides[1] = {width * 4};
    PaneFrame* pane = FreePaneImage(paneWidth, paneHeight);
    if (!pane || !m_scaler.Scale(info, planes, strides, paneWidth, paneHeight, pane->Bits(), pane->Stride()))
        return PaneFrame();
    return *pane;
}

PaneFrame* GstCaptureSession::FreePaneImage(int width, int height)
{
    // Only this thread hands these images out, so one held by nobody else
    // stays so; the fence orders the GUI thread's last reads of it (before
    // it let go) before this thread's writes.
    auto free = [](const PaneFrame& image) {
        const bool sole = image.IsSole();
#if !defined(__SANITIZE_THREAD__)
        // ThreadSanitizer takes no fences; the reads it would order are
        // Qt's painting, which it does not see.
        std::atomic_thread_fence(std::memory_order_acquire);
#endif
        return sole;
    };
    for (PaneFrame& image : m_paneImages)
        if (image.Width() == width && image.Height() == height && free(image))
            return &image;
    // A new size, or every image still held (a caller keeping frames).
    PaneFrame* slot = &m_paneImages[0];
    for (PaneFrame& image : m_paneImages)
        if (image.IsNull() || free(image)) {
            slot = &image;
            break;
        }
    *slot = PaneFrame::Allocate(width, height);
    return slot->IsNull() ? nullptr : slot;
}

void GstCaptureSession::PostPreview(PaneFrame image)
{
    std::lock_guard<std::mutex> guard(m_lock);
    PreviewTarget* preview = m_preview;
    if (!preview)
        return;
    // One call in flight at most: a GUI thread that falls behind paints the
    // latest frame once instead of a backlog.
    if (m_previewSlot->Put(std::move(image)))
        QMetaObject::invokeMethod(preview->Receiver(), [preview, slot = m_previewSlot] { preview->SetFrame(slot->Take()); },
                                  Qt::QueuedConnection);
}

void GstCaptureSession::SetPreviewTarget(PreviewTarget* owner)
{
    QObject::disconnect(m_previewGone);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_preview = nullptr;
    }
    if (!owner)
        return;
    owner->SetVisible(false);
    // The pane may go first (the window closing); then no frame is posted to it.
    m_previewGone = QObject::connect(owner->Receiver(), &QObject::destroyed, owner->Receiver(), [this, owner] {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_preview == owner)
            m_preview = nullptr;
    }, Qt::DirectConnection);
    std::lock_guard<std::mutex> guard(m_lock);
    m_preview = owner;
    m_previewSlot = std::make_shared<PreviewSlot>();
}

void GstCaptureSession::SetLiveViewVisible(bool visible)
{
    if (m_preview)
        m_preview->SetVisible(visible);
}

} // namespace platform
