#pragma once

// What a camera source over GStreamer gives the capture session. A kind of
// camera plugs in with a class of this shape and a source factory for its
// kind (SetSourceFactory).
#include "platform/capture/CaptureInterfaces.h"
#include "platform/capture/GstHandles.h"

namespace platform {

// A camera source over GStreamer: an element or bin whose "src" pad carries
// the camera's frames. The pad may appear only once the source plays (a
// decodebin, a network source); the session links it then.
class GstCameraSource : public CameraSource {
public:
    // The source element or bin; this object keeps a reference, the session
    // that plays it another.
    virtual GstElement* Bin() = 0;
    // What the camera offers before it plays (a device's caps), or null when
    // it tells only once it plays.
    virtual gsthandle::CapsPtr OfferedCaps() { return nullptr; }
};

} // namespace platform
