// The capture graph over GStreamer: source → caps pinned to the chosen format
// → grabber → scale → convert → appsink → the preview widget, all on the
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

GstFilterBase* Base(CaptureFilter* filter)
{
    return dynamic_cast<GstFilterBase*>(filter);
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

GstCaptureGraph::GstCaptureGraph() : m_pipeline(gst_pipeline_new(nullptr))
{
    gst_object_ref_sink(m_pipeline.get());
    BusPtr bus(gst_element_get_bus(m_pipeline.get()));
    // A sync handler sees errors on whichever thread raises them, also while
    // the GUI thread waits in Run; nothing is queued on the bus.
    gst_bus_set_sync_handler(bus.get(), OnBusMessage, this, nullptr);
}

GstCaptureGraph::~GstCaptureGraph()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    BusPtr bus(gst_element_get_bus(m_pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    put_Owner(nullptr);
}

bool GstCaptureGraph::Contains(GstElement* element) const
{
    return element && GST_OBJECT_PARENT(element) == GST_OBJECT(m_pipeline.get());
}

HRESULT GstCaptureGraph::AddFilter(const std::shared_ptr<CaptureFilter>& filter, const std::string& name)
{
    GstFilterBase* base = Base(filter.get());
    if (!base || !base->Element() || GST_OBJECT_PARENT(base->Element()))
        return E_FAIL;
    gst_element_set_name(base->Element(), name.c_str());
    if (!gst_bin_add(GST_BIN(m_pipeline.get()), base->Element()))
        return E_FAIL;
    m_filters.push_back(filter);
    return S_OK;
}

std::string GstCaptureGraph::TakeError()
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::string error = m_error;
    m_error.clear();
    return error;
}

HRESULT GstCaptureGraph::Connect(CapturePin* out, CapturePin* in)
{
    auto* outPin = dynamic_cast<GstPadPin*>(out);
    auto* inPin = dynamic_cast<GstPadPin*>(in);
    auto* source = outPin ? dynamic_cast<GstSourceFilter*>(outPin->Owner()) : nullptr;
    auto* grabber = inPin ? dynamic_cast<GstFrameGrabber*>(inPin->Owner()) : nullptr;
    if (!source || !grabber || !Contains(source->Element()) || !Contains(grabber->Element()))
        return E_FAIL;

    // Opening the device here finds a camera that is busy or gone.
    TakeError();
    if (gst_element_set_state(source->Element(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
        return VFW_E_CANNOT_CONNECT;

    // The caps to pin: the accepted format, or the device's first when the
    // grabber takes any video. Width and height are always pinned, or the
    // preview's small size would travel upstream.
    // Some sources (pipewiresrc) answer ANY until they stream; the device's
    // own caps say what the camera offers then.
    CapsPtr offered(gst_pad_query_caps(outPin->Pad(), nullptr));
    if (!offered || gst_caps_is_empty(offered.get()) || gst_caps_is_any(offered.get()))
        offered = source->DeviceCaps();
    if (!offered || gst_caps_is_empty(offered.get()))
        return VFW_E_CANNOT_CONNECT;
    CapsPtr pinned;
    const MediaType& accepted = grabber->AcceptedType();
    if (!accepted.native.empty()) {
        CapsPtr wanted(gst_caps_from_string(accepted.native.c_str()));
        if (!wanted)
            return VFW_E_CANNOT_CONNECT;
        pinned.reset(gst_caps_intersect_full(wanted.get(), offered.get(), GST_CAPS_INTERSECT_FIRST));
    } else {
        pinned.reset(gst_caps_copy_nth(offered.get(), 0));
    }
    if (!pinned || gst_caps_is_empty(pinned.get()) || gst_caps_is_any(pinned.get()))
        return VFW_E_CANNOT_CONNECT;
    pinned.reset(gst_caps_fixate(pinned.release()));
    const GstStructure* s = gst_caps_get_structure(pinned.get(), 0);
    int width = 0, height = 0;
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height))
        return VFW_E_CANNOT_CONNECT;

    GstElement* capsfilter = gst_element_factory_make("capsfilter", "CapCaps");
    if (!capsfilter)
        return VFW_E_CANNOT_CONNECT;
    g_object_set(capsfilter, "caps", pinned.get(), nullptr);
    gst_bin_add(GST_BIN(m_pipeline.get()), capsfilter);
    // JPEG frames travel undecoded: the grabber decodes the frame it takes
    // and the preview sink a reduced one.
    if (gst_structure_has_name(s, "image/jpeg")) {
        m_sourceJpeg = true;
    } else if (!gst_structure_has_name(s, "video/x-raw")) {
        return VFW_E_CANNOT_CONNECT;
    } else {
        CapsPtr preferred(PreviewScaler::PreferredCaps());
        m_sinkScales = gst_caps_can_intersect(pinned.get(), preferred.get());
    }
    if (!gst_element_link(source->Element(), capsfilter) || !gst_element_link(capsfilter, grabber->Element()))
        return VFW_E_CANNOT_CONNECT;

    int fpsN = 0, fpsD = 1;
    if (gst_structure_get_fraction(s, "framerate", &fpsN, &fpsD) && fpsN > 0 && fpsD > 0) {
        const auto threeFrames = std::chrono::nanoseconds(gst_util_uint64_scale(3 * GST_SECOND, fpsD, fpsN));
        m_stallBound = std::max<std::chrono::nanoseconds>(kStallTimeout, threeFrames);
    }
    PadPtr sourcePad(gst_element_get_static_pad(source->Element(), "src"));
    gst_pad_add_probe(sourcePad.get(), GST_PAD_PROBE_TYPE_BUFFER, OnSourceBuffer, this, nullptr);
    grabber->SetConnected(width, height);
    m_hasSource = true;
    return S_OK;
}

HRESULT GstCaptureGraph::Render(CapturePin* out)
{
    auto* outPin = dynamic_cast<GstPadPin*>(out);
    if (!outPin || !Contains(outPin->Element()) || m_previewSink)
        return E_FAIL;
    // No queue, so no thread of its own: the pane's frame is made on the
    // streaming thread right after the grabber saw the frame, and the frame
    // is freed before the source makes the next one. A queue would hold one
    // more full frame (about 2 MB resident for a 720p raw camera) and cost
    // a thread wake-up per frame. The grabber loses nothing: it runs before
    // the preview, whose work per frame is a reduced decode or a shrink to
    // the pane, and a camera that delivers faster than that drops frames in
    // its driver, as the leaky queue did in the pipeline.
    GstElement* sink = gst_element_factory_make("appsink", "Preview");
    GstElement* caps = m_sourceJpeg ? nullptr : gst_element_factory_make("capsfilter", "PreviewCaps");
    // For the formats the sink shrinks itself the scaler and the converter
    // negotiate passthrough.
    const std::vector<GstElement*> chain = m_sourceJpeg
        ? std::vector<GstElement*>{sink}
        : std::vector<GstElement*>{gst_element_factory_make("videoscale", "PreviewScale"),
                                   gst_element_factory_make("videoconvert", "PreviewConvert"), caps, sink};
    if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) {
        for (GstElement* e : chain)
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return E_FAIL;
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
    ApplyPreviewSize();
    if (!gst_element_link(outPin->Element(), chain.front()))
        return E_FAIL;
    for (size_t i = 1; i < chain.size(); ++i)
        if (!gst_element_link(chain[i - 1], chain[i]))
            return E_FAIL;
    return S_OK;
}

HRESULT GstCaptureGraph::Discard(CapturePin* out)
{
    auto* outPin = dynamic_cast<GstPadPin*>(out);
    if (!outPin || !Contains(outPin->Element()) || m_previewSink)
        return E_FAIL;
    // Nobody watches: the frames end here, undecoded, once the grabber has
    // seen them; the camera keeps streaming so that its exposure stays settled.
    GstElement* sink = gst_element_factory_make("fakesink", "Discard");
    if (!sink)
        return E_FAIL;
    g_object_set(sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_bin_add(GST_BIN(m_pipeline.get()), sink);
    if (!gst_element_link(outPin->Element(), sink))
        return E_FAIL;
    // The sink only completes the graph for its events and state changes;
    // the frames themselves stop at the grabber.
    if (auto* grabber = dynamic_cast<GstFrameGrabber*>(outPin->Owner()))
        grabber->EndStreamHere();
    return S_OK;
}

void GstCaptureGraph::ApplyPreviewSize()
{
    m_paneWidth.store(static_cast<int>(std::max(1L, m_previewWidth)));
    m_paneHeight.store(static_cast<int>(std::max(1L, m_previewHeight)));
    if (!m_previewCaps)
        return;
    // The camera's own format when the sink shrinks it; else (and should
    // that fail to negotiate) BGRx at the pane's size.
    CapsPtr caps(m_sinkScales ? PreviewScaler::PreferredCaps() : gst_caps_new_empty());
    gst_caps_append(caps.get(), gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                                                    m_paneWidth.load(), "height", G_TYPE_INT, m_paneHeight.load(), nullptr));
    g_object_set(m_previewCaps, "caps", caps.get(), nullptr);
}

void GstCaptureGraph::SetStreamErrorCallback(std::function<void(const std::string&)> callback)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_errorCallback = std::move(callback);
}

HRESULT GstCaptureGraph::Run()
{
    // Running already (woken ahead of a grab): the camera settles once.
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    if (gst_element_get_state(m_pipeline.get(), &current, &pending, 0) == GST_STATE_CHANGE_SUCCESS &&
        current == GST_STATE_PLAYING && m_everRan) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_watching)
            return S_OK;
    }
    const int64_t settled = SteadyNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(m_settle).count();
    for (const auto& filter : m_filters)
        if (auto* grabber = dynamic_cast<GstFrameGrabber*>(filter.get()))
            grabber->SkipFramesBefore(settled);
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
        return E_FAIL;
    if (!m_hasSource)
        return S_OK;
    // A camera that ran before and does not come back from a pause is lost:
    // the watchdog reports it from the moment of this start.
    if (m_everRan || (flowing && m_error.empty())) {
        m_lastFrame.store(SteadyNow(), std::memory_order_relaxed);
        m_watching = true;
        if (!m_watchdog.joinable())
            m_watchdog = std::thread([this] { Watch(); });
    }
    if (!flowing || !m_error.empty())
        return E_FAIL;
    m_everRan = true;
    return S_OK;
}

void GstCaptureGraph::Watch()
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
                Fail("no frame from the camera for " + std::to_string(seconds) + " s");
                lock.lock();
                continue;
            }
            wait = m_stallBound - silent;
        }
        m_changed.wait_for(lock, wait);
    }
}

void GstCaptureGraph::Fail(const std::string& text)
{
    std::function<void(const std::string&)> report;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_error.empty())
            m_error = text;
        if (m_everRan && !m_errorReported && m_errorCallback) {
            m_errorReported = true;
            report = m_errorCallback;
        }
    }
    m_changed.notify_all();
    if (report)
        report(text);
}

HRESULT GstCaptureGraph::Pause()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_watching = false;
    }
    // A live source answers NO_PREROLL and delivers nothing until it runs again.
    return gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ? E_FAIL : S_OK;
}

HRESULT GstCaptureGraph::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_watching = false;
    }
    // Returns once the streaming threads have ended.
    return gst_element_set_state(m_pipeline.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE ? E_FAIL : S_OK;
}

GstBusSyncReply GstCaptureGraph::OnBusMessage(GstBus*, GstMessage* message, gpointer self)
{
    auto* graph = static_cast<GstCaptureGraph*>(self);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const std::string text = error && error->message ? error->message : "unknown error";
        g_clear_error(&error);
        graph->Fail(text);
    }
    return GST_BUS_DROP;
}

GstPadProbeReturn GstCaptureGraph::OnSourceBuffer(GstPad*, GstPadProbeInfo*, gpointer self)
{
    auto* graph = static_cast<GstCaptureGraph*>(self);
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

GstFlowReturn GstCaptureGraph::OnPreviewSample(GstAppSink* sink, gpointer self)
{
    auto* graph = static_cast<GstCaptureGraph*>(self);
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

PaneFrame GstCaptureGraph::ShrinkJpeg(GstBuffer* buffer, int paneWidth, int paneHeight)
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

PaneFrame* GstCaptureGraph::FreePaneImage(int width, int height)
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

void GstCaptureGraph::PostPreview(PaneFrame image)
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

HRESULT GstCaptureGraph::put_Owner(PreviewTarget* owner)
{
    QObject::disconnect(m_previewGone);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_preview = nullptr;
    }
    if (!owner)
        return S_OK;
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
    return S_OK;
}

HRESULT GstCaptureGraph::put_Width(long width)
{
    m_previewWidth = width;
    ApplyPreviewSize();
    return S_OK;
}

HRESULT GstCaptureGraph::put_Height(long height)
{
    m_previewHeight = height;
    ApplyPreviewSize();
    return S_OK;
}

HRESULT GstCaptureGraph::put_Visible(long visible)
{
    if (m_preview)
        m_preview->SetVisible(visible != 0);
    return S_OK;
}

} // namespace platform
