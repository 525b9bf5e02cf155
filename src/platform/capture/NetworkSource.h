#pragma once

#include "platform/secret/SecretString.h"

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

namespace platform {

// A network camera as a GStreamer bin for the capture session: an RTSP
// camera (H.264, H.265, MJPEG), an HTTP MJPEG stream, or a snapshot address
// asked for one JPEG at each grab. The bin's "src" pad gives decoded video
// (video/x-raw); for RTSP it appears only once the camera has described its
// stream (pad-added).
//
// A still camera needs a picture every few seconds, while the camera sends
// 25 a second: between grabs the compressed frames since the last key frame
// are kept, not decoded, and WantFrame() decodes them (dropping their
// pictures) up to the newest, and stops once a picture of a frame that came
// after the want is out: it is fresh and whole. SetContinuous(true) decodes
// every frame, for the live view.
//
// Errors reach the pipeline's bus as element errors: what the source element
// reports (host unreachable, 401, the stream closed), and silence (no data
// for Options::silenceLimit while playing). The login goes to the elements'
// own login properties, never into an address, a message or a command line.
// A bin can be set to NULL and back to PLAYING to retry.
class NetworkSource {
public:
    enum class Kind { Rtsp, HttpStream, Snapshot };

    struct Options {
        std::string address; // without the login
        std::string username;
        SecretString password;
        // Playing without any data this long is an error.
        std::chrono::milliseconds silenceLimit{10000};
        // RTSP over UDP that brings nothing this long is tried again over TCP.
        std::chrono::milliseconds udpTimeout{3000};
        // How long a WantFrame() waits for its picture (the next key frame,
        // when none is kept) before giving up.
        std::chrono::milliseconds wantLimit{10000};
    };

    struct Detection {
        bool ok = false;
        Kind kind = Kind::Rtsp;
        std::string error; // why not, with the address (without the login)
    };

    // Tells an address's kind: rtsp(s):// at once; http(s):// by what the
    // server answers (multipart/x-mixed-replace is a stream, a JPEG picture
    // a snapshot), on a thread of its own, within `limit`.
    static std::future<Detection> DetectKind(const Options& options, std::chrono::milliseconds limit);

    NetworkSource(Kind kind, Options options);
    ~NetworkSource(); // sets the bin to NULL first
    NetworkSource(const NetworkSource&) = delete;
    NetworkSource& operator=(const NetworkSource&) = delete;

    Kind kind() const;
    // The bin, owned by this source; a pipeline that adds it takes a reference
    // of its own. Null when GStreamer lacks an element this kind needs.
    GstElement* Bin() const;
    // The live view is shown: decode every frame.
    void SetContinuous(bool continuous);
    // A grab is near: produce a fresh, whole picture soon (a snapshot camera
    // makes one GET).
    void WantFrame();
    // Pictures decoded so far, fresh or not (for tests and benchmarks).
    uint64_t DecodedFrames() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
