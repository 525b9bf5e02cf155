#pragma once

#include "platform/capture/PaneFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;
class QWidget;

// The capture platform as the grab cycle sees it: the cameras present, a
// camera opened as a source, and a capture session that plays the source
// into the frame grabber (and the live view). GStreamer is the real one;
// tests install a fake of the same interface.
namespace platform {

enum class CameraKind { Local, Network };

// One format a camera offers.
struct VideoFormat {
    std::string media;      // "video/x-raw", "image/jpeg", ...
    std::string pixels;     // the raw pixel format ("BGR", "YUY2", "NV12", ...); empty for others
    int width = 0;
    int height = 0;
    // Bits per pixel as the camera sends it: 24 (BGR, RGB, and JPEG, whose
    // frames decode to 24 bits) reaches the grab without a colour conversion.
    int bitsPerPixel = 0;
    // The format as GStreamer caps (the tests' fake: a tag); empty for "any
    // video the camera sends".
    std::string caps;

    bool Sized() const { return width > 0 && height > 0; }
};

// A camera present on the system, as the camera list describes it.
struct CameraInfo {
    std::string id;         // stable across replugs and restarts; unique among twins when they tell where they are plugged in
    std::string name;       // what the user sees and chooses
    std::string busPath;    // where it is plugged in (USB port, PCI slot); empty when unknown
    CameraKind kind = CameraKind::Local;
};

// The camera's own settings dialogs (a driver that brings them), shown with
// the session stopped.
class CameraDialogs {
public:
    enum class Which { Source, Format };
    virtual ~CameraDialogs() = default;
    virtual bool Has(Which which) = 0;
    // Modal; returns when the dialog was closed.
    virtual void Show(Which which, QWidget* parent) = 0;
};

// A camera opened for capture: what the session plays.
class CameraSource {
public:
    virtual ~CameraSource() = default;
    virtual const CameraInfo& Info() const = 0;
    // The formats the camera offers, in its order. False when they cannot be
    // read. A camera whose formats show only once it plays gives none (and
    // true): the size is then what it sends.
    virtual bool Formats(std::vector<VideoFormat>* formats) = 0;
    virtual bool FormatsBeforePlaying() { return true; }
    // The V4L2 device node whose controls are the camera's settings; empty
    // when it has none.
    virtual std::string V4l2DevicePath() { return {}; }
    virtual std::shared_ptr<CameraDialogs> Dialogs() { return nullptr; }
    // The live view is shown (true) or nobody watches: a source that can
    // skip decoding between grabs decodes every frame only while shown.
    // Local cameras send raw or JPEG frames and ignore it.
    virtual void SetContinuous(bool /*continuous*/) {}
    // A grab is due shortly: have a fresh, whole picture ready. A no-op
    // for local cameras, which deliver whole frames all the time.
    virtual void WantFrame() {}
};

// Called by the grabber for frames on the streaming thread. WantsBuffer is
// asked first so that only a wanted frame is converted to the captured-frame
// layout (24-bit BGR, bottom-up rows padded to 4 bytes) for BufferCB.
// The grabber writes that frame into a buffer of its own (new[], `capacity`
// bytes) and hands the buffer over rather than a copy: when the callback
// takes the frame it keeps the buffer and gives back its previous one in
// `buffer` and `capacity` (null and 0 when it had none).
class FrameCallback {
public:
    virtual ~FrameCallback() = default;
    virtual bool WantsBuffer() = 0;
    // When the wanted frame was asked for (steady clock, nanoseconds; 0: any
    // time): a frame captured earlier is not taken.
    virtual int64_t ArmedAt() { return 0; }
    virtual long BufferCB(double sampleTime, uint8_t*& buffer, long& capacity, long length) = 0;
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

// What a running session reports from the bus: a failure that ended the
// stream (an error, the stream's end, a camera gone silent), or a warning
// that let it run on. `detail` names the element and carries GStreamer's
// debug text, for the log line.
struct CaptureEvent {
    enum class Kind { Failed, Warning };
    Kind kind = Kind::Failed;
    std::string text;
    std::string detail;
};

// One camera playing into the grabber, built in steps; each step is false
// when it fails. A source may link late: its frames reach the grabber once
// its pad appears, so `Link` succeeds for it before it plays.
class CaptureSession {
public:
    virtual ~CaptureSession() = default;
    virtual bool AddSource(const std::shared_ptr<CameraSource>& source) = 0;
    // The grabber and the callback it hands the wanted frames to (`callback`
    // must outlive the session).
    virtual bool AddGrabber(FrameCallback* callback) = 0;
    // The format the source is to send: one of its formats, or an unsized
    // format for whatever it sends.
    virtual bool SetFormat(const VideoFormat& format) = 0;
    // Source → the chosen format → grabber.
    virtual bool Link() = 0;
    // Completes the session with the live view, or with nothing: frames end
    // once the grabber has seen them.
    virtual bool AddLiveView(PreviewTarget* target, int width, int height) = 0;
    virtual bool Discard() = 0;
    // The size of the frames the grabber hands over; false when unknown.
    virtual bool FrameSize(int* width, int* height) = 0;
    // Called at most once per start, on any thread, when the running
    // session fails; warnings any number of times.
    virtual void SetEventCallback(std::function<void(const CaptureEvent&)> callback) = 0;
    // After each start (and resume) the camera's frames are not taken for
    // this long: a webcam's first frames are dark or stale.
    virtual void SetSettleTime(int /*milliseconds*/) {}
    // Plays; true once frames flow, false when the source fails.
    virtual bool Run() = 0;
    virtual bool Pause() = 0;
    // Ends frame delivery: no callback arrives after Stop returns.
    virtual bool Stop() = 0;
    virtual void SetLiveViewVisible(bool visible) = 0;
};

// Where cameras and sessions come from.
class CaptureSystem {
public:
    virtual ~CaptureSystem() = default;
    // The cameras present, in the system's order. False when the list cannot
    // be had (it is then left as it was).
    virtual bool ListCameras(std::vector<CameraInfo>* cameras) = 0;
    // Opens a listed camera; null when it cannot be (the next one is tried).
    virtual std::shared_ptr<CameraSource> OpenCamera(const CameraInfo& camera) = 0;
    virtual std::shared_ptr<CaptureSession> CreateSession() = 0;
};

// Opens the cameras of a kind the system does not list itself (local
// cameras are its own): the capture system asks the factory of the camera's
// kind for its source.
using SourceFactory = std::function<std::shared_ptr<CameraSource>(const CameraInfo&)>;
void SetSourceFactory(CameraKind kind, SourceFactory factory);
const SourceFactory& GetSourceFactory(CameraKind kind);

// The capture system in use: GStreamer unless a test installed another.
CaptureSystem& GetCaptureSystem();
// Installs `system` (none: back to GStreamer).
void SetCaptureSystem(std::shared_ptr<CaptureSystem> system);
// A GStreamer capture system of its own (for a system that adds to it).
std::shared_ptr<CaptureSystem> MakeGstCaptureSystem();

} // namespace platform
