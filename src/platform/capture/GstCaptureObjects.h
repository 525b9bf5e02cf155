#pragma once

// The GStreamer capture objects behind CaptureInterfaces.h. Only the files of
// this folder include this header.
#include "platform/capture/CaptureInterfaces.h"
#include "platform/capture/GstCameraSource.h"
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
#include <vector>

namespace platform {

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

// Maps one caps structure to a format: raw BGR/RGB and JPEG are 24-bit,
// packed 4:2:2 16-bit, planar 4:2:0 12-bit, other raw formats by their pixel
// size. False for structures without a fixed size.
bool FormatFromStructure(const GstStructure* s, VideoFormat* format);

// A camera from the device list: the device's own source element.
class GstDeviceSource : public GstCameraSource {
public:
    GstDeviceSource(CameraInfo info, GstDevice* device, GstElement* element);
    const CameraInfo& Info() const override { return m_info; }
    bool Formats(std::vector<VideoFormat>* formats) override;
    std::string V4l2DevicePath() override;
    GstElement* Bin() override { return m_element.get(); }
    gsthandle::CapsPtr OfferedCaps() override;

private:
    CameraInfo m_info;
    gsthandle::DevicePtr m_device;
    gsthandle::ElementPtr m_element;
};

// The frame grabber: an identity element whose sink pad probe hands wanted
// frames to the callback, converted (or, from an MJPEG camera, decoded) to
// the captured-frame layout.
class GstFrameGrabber {
public:
    GstFrameGrabber();
    ~GstFrameGrabber();
    GstFrameGrabber(const GstFrameGrabber&) = delete;
    GstFrameGrabber& operator=(const GstFrameGrabber&) = delete;
    bool Valid() const { return m_element != nullptr; }
    GstElement* Element() const { return m_element.get(); }

    void SetCallback(FrameCallback* callback) { m_callback.store(callback); }
    // Frames captured before this moment (steady clock, nanoseconds) are not
    // taken: the camera is settling.
    void SkipFramesBefore(int64_t steadyNs) { m_skipBefore.store(steadyNs, std::memory_order_relaxed); }
    // Frames end here once seen (the session discards them downstream
    // anyway); events still flow on.
    void EndStreamHere() { m_endsStream.store(true, std::memory_order_relaxed); }
    // The size of the frames seen last; false before the first caps.
    bool FrameSize(int* width, int* height) const;

private:
    static GstPadProbeReturn OnPad(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void OnCaps(GstCaps* caps);
    void OnBuffer(GstBuffer* buffer);
    void OnJpegBuffer(GstBuffer* buffer, FrameCallback* callback);
    // The buffer the wanted frame is written into, at least `size` bytes;
    // null when memory is short.
    uint8_t* FrameBuffer(size_t size);
    // Hands the written frame's buffer to the callback, which may give
    // another back.
    void HandOver(FrameCallback* callback, GstBuffer* buffer, size_t size);

    gsthandle::ElementPtr m_element;
    gsthandle::PadPtr m_sink;
    std::atomic<FrameCallback*> m_callback{nullptr};
    gulong m_probe = 0;
    std::atomic<int64_t> m_skipBefore{0};
    std::atomic<bool> m_endsStream{false};
    std::atomic<int> m_seenWidth{0}, m_seenHeight{0};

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

class GstCaptureSession : public CaptureSession {
public:
    GstCaptureSession();
    ~GstCaptureSession() override;

    bool AddSource(const std::shared_ptr<CameraSource>& source) override;
    bool AddGrabber(FrameCallback* callback) override;
    bool SetFormat(const VideoFormat& format) override;
    bool Link() override;
    bool AddLiveView(PreviewTarget* target, int width, int height) override;
    bool Discard() override;
    bool FrameSize(int* width, int* height) override;
    void SetEventCallback(std::function<void(const CaptureEvent&)> callback) override;
    void SetSettleTime(int milliseconds) override { m_settle = std::chrono::milliseconds(std::max(0, milliseconds)); }
    bool Run() override;
    bool Pause() override;
    bool Stop() override;
    void SetLiveViewVisible(bool visible) override;

private:
    static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    static GstPadProbeReturn OnSourceBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static void OnSourcePadAdded(GstElement* source, GstPad* pad, gpointer self);
    static GstFlowReturn OnPreviewSample(GstAppSink* sink, gpointer self);
    bool LinkLate();
    PaneFrame ShrinkJpeg(GstBuffer* buffer, int paneWidth, int paneHeight);
    PaneFrame* FreePaneImage(int width, int height);
    void PostPreview(PaneFrame image);
    void SetPreviewTarget(PreviewTarget* owner);
    bool Contains(GstElement* element) const;
    void ApplyPreviewSize();
    std::string TakeError();
    // Records the failure; the first one after a successful start is reported.
    void Fail(const CaptureEvent& event);
    void Warn(const CaptureEvent& event);
    // The watchdog thread: a running camera that delivers nothing for the
    // stall bound has failed, though no element said so (a PipeWire node
    // that went away, a driver that hangs).
    void Watch();

    gsthandle::ElementPtr m_pipeline;
    std::shared_ptr<CameraSource> m_source;
    GstCameraSource* m_gstSource = nullptr;  // m_source
    GstElement* m_sourceBin = nullptr;     // held by m_source and the pipeline
    gulong m_padAdded = 0;                 // a source that links late
    std::unique_ptr<GstFrameGrabber> m_grabber;
    VideoFormat m_format;
    GstElement* m_capsFilter = nullptr;    // held by the pipeline
    int m_width = 0, m_height = 0;         // of the pinned format
    GstElement* m_previewCaps = nullptr;   // held by the pipeline
    GstElement* m_previewSink = nullptr;
    bool m_hasSource = false;              // a camera is linked: Run waits for its frames
    bool m_sinkScales = false;             // the camera's frames reach the preview sink unscaled
    bool m_sourceJpeg = false;             // the camera's frames are JPEG images, decoded by grabber and sink
    int m_previewWidth = 240, m_previewHeight = 197;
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
    std::function<void(const CaptureEvent&)> m_eventCallback;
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
