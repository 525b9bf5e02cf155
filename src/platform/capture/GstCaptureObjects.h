#pragma once

// The GStreamer capture objects behind CaptureInterfaces.h. Only the files of
// this folder include this header.
#include "platform/capture/CaptureInterfaces.h"
#include "platform/capture/GstHandles.h"
#include "platform/capture/JpegFrameDecoder.h"
#include "platform/capture/PaneFrame.h"
#include "platform/capture/PreviewScaler.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

class GstCaptureGraph;

// The newest preview frame on its way from the streaming thread to the GUI
// thread, shared by the graph and the queued calls it posts.
class PreviewSlot {
public:
    // True when no hand-over is pending, so the caller must post one.
    bool Put(PaneFrame frame)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_frame = std::move(frame);
        return !std::exchange(m_posted, true);
    }
    PaneFrame Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_posted = false;
        return std::exchange(m_frame, PaneFrame());
    }

private:
    std::mutex m_lock;
    PaneFrame m_frame;
    bool m_posted = false;
};

// Maps one caps structure to a media type: raw BGR/RGB and MJPEG are 24-bit
// video-info types, packed 4:2:2 16-bit, planar 4:2:0 12-bit, other raw
// formats by their pixel size. False for structures without a fixed size.
bool MediaTypeFromStructure(const GstStructure* s, MediaType* type);

// What every GStreamer filter has: its element, and the graph it joined.
class GstFilterBase {
public:
    virtual ~GstFilterBase() = default;
    GstElement* Element() const { return m_element.get(); }

protected:
    gsthandle::ElementPtr m_element;
};

// A pin: one pad of a filter's element.
class GstPadPin : public CapturePin {
public:
    GstPadPin(CaptureFilter* owner, GstElement* element, const char* padName, PinDirection direction);
    HRESULT QueryDirection(PinDirection* direction) override;
    HRESULT EnumMediaTypes(std::shared_ptr<MediaTypeEnumerator>* types) override;
    std::shared_ptr<StreamConfig> QueryStreamConfig() override;

    CaptureFilter* Owner() const { return m_owner; }
    GstElement* Element() const { return m_element; }
    GstPad* Pad() const { return m_pad.get(); }

private:
    CaptureFilter* m_owner;
    GstElement* m_element;       // held by the owner
    gsthandle::PadPtr m_pad;
    PinDirection m_direction;
};

// The capture device's source element.
class GstSourceFilter : public CaptureFilter, public GstFilterBase {
public:
    GstSourceFilter(GstDevice* device, GstElement* element);
    HRESULT EnumPins(std::vector<std::shared_ptr<CapturePin>>* pins) override;
    std::string V4l2DevicePath() override;
    // The formats the device offers, in its order.
    gsthandle::CapsPtr DeviceCaps() const;

private:
    gsthandle::DevicePtr m_device;
    std::shared_ptr<CapturePin> m_out;
};

// The frame grabber: an identity element whose sink pad probe hands wanted
// frames to the callback, converted (or, from an MJPEG camera, decoded) to
// the captured-frame layout.
class GstFrameGrabber : public FrameGrabber, public GstFilterBase {
public:
    GstFrameGrabber();
    ~GstFrameGrabber() override;
    bool Valid() const { return m_element != nullptr; }

    HRESULT EnumPins(std::vector<std::shared_ptr<CapturePin>>* pins) override;
    HRESULT SetMediaType(const MediaType& type) override;
    HRESULT GetConnectedMediaType(MediaType* type) override;
    HRESULT SetBufferSamples(bool) override { return S_OK; }
    HRESULT SetOneShot(bool) override { return S_OK; }
    HRESULT SetCallback(SampleGrabberCallback* callback, int kind) override;

    const MediaType& AcceptedType() const { return m_accepted; }
    // Frames captured before this moment (steady clock, nanoseconds) are not
    // taken: the camera is settling.
    void SkipFramesBefore(int64_t steadyNs) { m_skipBefore.store(steadyNs, std::memory_order_relaxed); }
    void SetConnected(int width, int height);
    // Frames end here once seen (the graph discards them downstream anyway);
    // events still flow on.
    void EndStreamHere() { m_endsStream.store(true, std::memory_order_relaxed); }

private:
    static GstPadProbeReturn OnPad(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void OnCaps(GstCaps* caps);
    void OnBuffer(GstBuffer* buffer);
    void OnJpegBuffer(GstBuffer* buffer, SampleGrabberCallback* callback);
    // The buffer the wanted frame is written into, at least `size` bytes;
    // null when memory is short.
    uint8_t* FrameBuffer(size_t size);
    // Hands the written frame's buffer to the callback, which may give
    // another back.
    void HandOver(SampleGrabberCallback* callback, GstBuffer* buffer, size_t size);

    std::shared_ptr<CapturePin> m_in, m_out;
    MediaType m_accepted;
    MediaType m_connected;
    bool m_isConnected = false;
    std::atomic<SampleGrabberCallback*> m_callback{nullptr};
    gulong m_probe = 0;
    std::atomic<int64_t> m_skipBefore{0};
    std::atomic<bool> m_endsStream{false};

    // Streaming thread only.
    GstVideoInfo m_info{};
    bool m_haveInfo = false;
    bool m_jpeg = false;                   // frames are JPEG images of m_jpegWidth × m_jpegHeight
    int m_jpegWidth = 0, m_jpegHeight = 0;
    JpegFrameDecoder m_decoder;
    GstVideoConverter* m_converter = nullptr;
    std::unique_ptr<uint8_t[]> m_frame;
    long m_frameCapacity = 0;
};

class GstCaptureGraph : public CaptureGraph, public MediaControl, public VideoWindow {
public:
    GstCaptureGraph();
    ~GstCaptureGraph() override;

    HRESULT AddFilter(const std::shared_ptr<CaptureFilter>& filter, const std::string& name) override;
    HRESULT Connect(CapturePin* out, CapturePin* in) override;
    HRESULT Render(CapturePin* out) override;
    HRESULT Discard(CapturePin* out) override;
    MediaControl* QueryMediaControl() override { return this; }
    VideoWindow* QueryVideoWindow() override { return m_previewSink ? this : nullptr; }
    void SetStreamErrorCallback(std::function<void(const std::string&)> callback) override;
    void SetSettleTime(int milliseconds) override { m_settle = std::chrono::milliseconds(std::max(0, milliseconds)); }

    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;

    HRESULT put_Owner(PreviewTarget* owner) override;
    HRESULT put_Width(long width) override;
    HRESULT put_Height(long height) override;
    HRESULT put_Visible(long visible) override;

private:
    static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    static GstPadProbeReturn OnSourceBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstFlowReturn OnPreviewSample(GstAppSink* sink, gpointer self);
    PaneFrame ShrinkJpeg(GstBuffer* buffer, int paneWidth, int paneHeight);
    PaneFrame* FreePaneImage(int width, int height);
    void PostPreview(PaneFrame image);
    bool Contains(GstElement* element) const;
    void ApplyPreviewSize();
    std::string TakeError();
    // Records the failure; the first one after a successful start is reported.
    void Fail(const std::string& text);
    // The watchdog thread: a running camera that delivers nothing for the
    // stall bound has failed, though no element said so (a PipeWire node
    // that went away, a driver that hangs).
    void Watch();

    gsthandle::ElementPtr m_pipeline;
    std::vector<std::shared_ptr<CaptureFilter>> m_filters;
    GstElement* m_previewCaps = nullptr;   // held by the pipeline
    GstElement* m_previewSink = nullptr;
    bool m_hasSource = false;              // a camera is connected: Run waits for its frames
    bool m_sinkScales = false;             // the camera's frames reach the preview sink unscaled
    bool m_sourceJpeg = false;             // the camera's frames are JPEG images, decoded by grabber and sink
    long m_previewWidth = 240, m_previewHeight = 197;
    std::atomic<int> m_paneWidth{240}, m_paneHeight{197}; // the size the streaming thread scales to

    std::atomic<bool> m_awaitingFrame{false}; // Run waits for a frame: the source probe counts them
    GstVideoInfo m_previewInfo{};            // the preview sink's streaming thread only
    gsthandle::CapsPtr m_previewInfoCaps;    // the caps m_previewInfo was read from
    PreviewScaler m_scaler;                  // the preview sink's streaming thread only
    JpegFrameDecoder m_previewDecoder;       // the same
    std::vector<uint8_t> m_previewPixels;    // the same: the reduced JPEG frame
    // The same: the pane's images, reused once the GUI thread let go of them.
    // The slot and the widget hold one each, so three cover every moment.
    std::array<PaneFrame, 3> m_paneImages;

    std::mutex m_lock;                     // guards what follows
    std::condition_variable m_changed;
    uint64_t m_frames = 0;
    std::string m_error;
    bool m_everRan = false;
    bool m_errorReported = false;
    std::function<void(const std::string&)> m_errorCallback;
    bool m_watching = false;               // running after a successful start: frames are due
    bool m_quit = false;                   // the watchdog ends
    std::chrono::nanoseconds m_stallBound{std::chrono::seconds(5)};
    std::chrono::milliseconds m_settle{0};
    std::atomic<int64_t> m_lastFrame{0};   // steady-clock nanoseconds of the source's last frame
    std::thread m_watchdog;
    PreviewTarget* m_preview = nullptr;    // the face's; the streaming thread posts to it
    QMetaObject::Connection m_previewGone; // clears m_preview when the face's target goes
    std::shared_ptr<PreviewSlot> m_previewSlot; // one per preview widget: a call lost with a widget blocks no other
};

} // namespace platform
