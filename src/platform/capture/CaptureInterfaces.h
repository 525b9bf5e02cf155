#pragma once

#include "platform/capture/PaneFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;
class QWidget;

// The capture platform as the capture code sees it: devices with name
// properties, filters with pins and media types, a graph that connects,
// renders, runs, pauses and stops, and a frame grabber. The GStreamer
// implementation is the real one; tests install a fake of the same interface.
// Results follow the status convention of the capture code: negative is a
// failure, S_OK (0) success, S_FALSE (1) "no more".
namespace platform {

using HRESULT = long;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr HRESULT E_NOINTERFACE = static_cast<int32_t>(0x80004002u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);
constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<int32_t>(0x80040217u);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<int32_t>(0x80040209u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<int32_t>(0x8004022Au);

enum class PinDirection { Input = 0, Output = 1, Unknown = 3 };
enum class FormatType { None, VideoInfo };

// One media type: the parts of a video format header the capture code reads,
// plus the platform's own description of it.
struct MediaType {
    std::string majorType;          // "Video" for video types, else empty
    std::string subType;            // "RGB24", "BGR", "YUY2", "MJPG", "I420", ...
    FormatType formatType = FormatType::None;
    int32_t width = 0;              // of the format's bitmap header
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    bool fixedSizeSamples = true;
    long sampleSize = 1;
    std::string native;             // the platform's full description (GStreamer caps), or empty
};

class PropertyBag {
public:
    virtual ~PropertyBag() = default;
    // Reads a text property ("Description", "FriendlyName"). S_OK with the text.
    virtual HRESULT Read(const std::string& name, std::string* value) = 0;
};

class CapturePin;

// The camera's own setting dialogs of an old-style driver.
class VfwCaptureDialogs {
public:
    static constexpr int kSource = 1;
    static constexpr int kFormat = 2;
    virtual ~VfwCaptureDialogs() = default;
    virtual HRESULT HasDialog(int which) = 0;
    // Modal; returns when the dialog was closed.
    virtual HRESULT ShowDialog(int which, QWidget* parent) = 0;
};

// A filter of a graph: the capture source, the grabber or a renderer.
class CaptureFilter {
public:
    virtual ~CaptureFilter() = default;
    // The filter's pins in its own order. A failure when they cannot be listed.
    virtual HRESULT EnumPins(std::vector<std::shared_ptr<CapturePin>>* pins) = 0;
    // The old-style driver dialogs, or none.
    virtual std::shared_ptr<VfwCaptureDialogs> QueryVfwCaptureDialogs() { return nullptr; }
    // The V4L2 device node whose controls are the camera's settings, or empty
    // when the camera has none (its "property pages").
    virtual std::string V4l2DevicePath() { return {}; }
};

class MediaTypeEnumerator {
public:
    virtual ~MediaTypeEnumerator() = default;
    // S_OK and the next type, or S_FALSE when there are no more.
    virtual HRESULT Next(MediaType* type) = 0;
};

class StreamConfig {
public:
    virtual ~StreamConfig() = default;
    virtual HRESULT SetFormat(const MediaType& type) = 0;
};

class CapturePin {
public:
    virtual ~CapturePin() = default;
    virtual HRESULT QueryDirection(PinDirection* direction) = 0;
    virtual HRESULT EnumMediaTypes(std::shared_ptr<MediaTypeEnumerator>* types) = 0;
    // The pin's stream configuration, or none.
    virtual std::shared_ptr<StreamConfig> QueryStreamConfig() = 0;
};

// Called by the grabber for frames on the streaming thread. WantsBuffer is
// asked first so that only a wanted frame is converted to the captured-frame
// layout (24-bit BGR, bottom-up rows padded to 4 bytes) for BufferCB.
// The grabber writes that frame into a buffer of its own (new[], `capacity`
// bytes) and hands the buffer over rather than a copy: when the callback
// takes the frame it keeps the buffer and gives back its previous one in
// `buffer` and `capacity` (null and 0 when it had none).
class SampleGrabberCallback {
public:
    virtual ~SampleGrabberCallback() = default;
    virtual bool WantsBuffer() = 0;
    // When the wanted frame was asked for (steady clock, nanoseconds; 0: any
    // time): a frame captured earlier is not taken.
    virtual int64_t ArmedAt() { return 0; }
    virtual long BufferCB(double sampleTime, uint8_t*& buffer, long& capacity, long length) = 0;
};

class FrameGrabber : public CaptureFilter {
public:
    virtual HRESULT SetMediaType(const MediaType& type) = 0;
    // The type of the made connection, as the callback receives it.
    virtual HRESULT GetConnectedMediaType(MediaType* type) = 0;
    virtual HRESULT SetBufferSamples(bool buffer) = 0;
    virtual HRESULT SetOneShot(bool oneShot) = 0;
    // `callback` must outlive the graph; kind 1 is the buffer callback.
    virtual HRESULT SetCallback(SampleGrabberCallback* callback, int kind) = 0;
};

class MediaControl {
public:
    virtual ~MediaControl() = default;
    // Runs the graph; succeeds once frames flow, fails when the source fails.
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    // Ends frame delivery: no callback arrives after Stop returns.
    virtual HRESULT Stop() = 0;
};

// Where the live view's frames go: a pane of whoever shows them. Its
// members run on the GUI thread.
class PreviewTarget {
public:
    virtual ~PreviewTarget() = default;
    // The object the frames are posted to; once it is destroyed no frame is.
    virtual QObject* Receiver() = 0;
    virtual void SetFrame(const PaneFrame& frame) = 0;
    virtual void SetVisible(bool visible) = 0;
};

// The live view of a graph that renders one.
class VideoWindow {
public:
    virtual ~VideoWindow() = default;
    // The target the frames go to; null stops them.
    virtual HRESULT put_Owner(PreviewTarget* owner) = 0;
    // The size the frames are made in.
    virtual HRESULT put_Width(long width) = 0;
    virtual HRESULT put_Height(long height) = 0;
    virtual HRESULT put_Visible(long visible) = 0;
};

class CaptureGraph {
public:
    virtual ~CaptureGraph() = default;
    virtual HRESULT AddFilter(const std::shared_ptr<CaptureFilter>& filter, const std::string& name) = 0;
    // Connects an output pin to an input pin, inserting converters as needed.
    virtual HRESULT Connect(CapturePin* out, CapturePin* in) = 0;
    // Completes the graph downstream of `out` with the preview renderer.
    virtual HRESULT Render(CapturePin* out) = 0;
    // Completes it with nothing: frames end once the grabber has seen them.
    virtual HRESULT Discard(CapturePin* out) = 0;
    // Valid while the graph lives; none when the graph lacks them.
    virtual MediaControl* QueryMediaControl() = 0;
    virtual VideoWindow* QueryVideoWindow() = 0;
    // Called at most once, on any thread, when the running graph fails (the
    // camera was unplugged, the driver failed); the text describes the error.
    virtual void SetStreamErrorCallback(std::function<void(const std::string&)> callback) = 0;
    // After each start (and resume) the camera's frames are not taken for
    // this long: a webcam's first frames are dark or stale.
    virtual void SetSettleTime(int /*milliseconds*/) {}
};

class DeviceMoniker {
public:
    virtual ~DeviceMoniker() = default;
    virtual HRESULT BindToStorage(std::shared_ptr<PropertyBag>* bag) = 0;
    virtual HRESULT BindToObject(std::shared_ptr<CaptureFilter>* filter) = 0;
};

class MonikerEnumerator {
public:
    virtual ~MonikerEnumerator() = default;
    virtual HRESULT Reset() = 0;
    // S_OK and the next device, S_FALSE at the end.
    virtual HRESULT Next(std::shared_ptr<DeviceMoniker>* moniker) = 0;
};

class DeviceEnumerator {
public:
    virtual ~DeviceEnumerator() = default;
    // The video capture devices; S_FALSE and none when there are none.
    virtual HRESULT CreateVideoInputEnumerator(std::shared_ptr<MonikerEnumerator>* devices) = 0;
};

// Where the capture objects come from.
class CaptureSystem {
public:
    virtual ~CaptureSystem() = default;
    virtual HRESULT CreateDeviceEnumerator(std::shared_ptr<DeviceEnumerator>* enumerator) = 0;
    virtual HRESULT CreateFilterGraph(std::shared_ptr<CaptureGraph>* graph) = 0;
    virtual HRESULT CreateSampleGrabber(std::shared_ptr<FrameGrabber>* grabber) = 0;
};

// The capture system in use: GStreamer unless a test installed another.
CaptureSystem& GetCaptureSystem();
// Installs `system` (none: back to GStreamer).
void SetCaptureSystem(std::shared_ptr<CaptureSystem> system);

} // namespace platform
