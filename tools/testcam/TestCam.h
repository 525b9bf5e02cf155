#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Virtual cameras for trying and testing the program without a webcam: a
// GStreamer device provider ("testcamdeviceprovider", class Video/Source)
// and a live source ("testcamsrc") that draws a moving test picture with the
// camera's name. The top eighth of every picture is pure red and the bottom
// eighth pure blue, so a test can tell which way up a frame is.
namespace testcam {

enum class Format { BGR, YUY2, MJPEG };

struct Mode {
    Format format = Format::BGR;
    int width = 640;
    int height = 480;
    int fps = 30;
};

struct Camera {
    std::string name;
    std::vector<Mode> modes;          // in the order the device lists them
    bool failStart = false;           // the source refuses to start
    int failAfterFrames = -1;         // < 0: never; else a stream error after that many frames
    int failingStarts = 1;            // how many starts fail mid-stream (the later ones run on)
    // Warm-up: this many frames after each start are black, as a webcam's
    // are before its exposure settles.
    int darkFrames = 0;
    // Each frame carries its number since the start (see ReadCounter).
    bool counter = false;
    // When set, the camera is there only while this file exists: listed, and
    // delivering frames (a running source just stops, as an unplugged
    // PipeWire camera does). Lets a test unplug it from outside the process.
    std::string presenceFile{};
    // Where it is plugged in: the device's bus path (its id is
    // "testcam:<name>"); twins are told apart by it.
    std::string port{};
    // A V4L2 device node the camera claims to be served from (as PipeWire
    // reports api.v4l2.path), for tests of its settings; none when empty.
    std::string v4l2Path{};
};

// The frame number a `counter` camera wrote into a captured frame (24-bit
// BGR, bottom-up rows of `stride` bytes); -1 when there is none.
int ReadCounter(const uint8_t* frame, int width, int height, long stride);

// VORNETCAM_TESTCAM_PRESENCE=<folder> gives each of them a presence file
// <folder>/<name>, and VORNETCAM_TESTCAM_DARK_FRAMES=<n> a warm-up.
// "Virtual Camera 1" (BGR and YUY2 at 640x480, 320x240, 160x120; MJPEG at
// 1280x720 and 1920x1080), "Virtual Camera 2" (YUY2 at 640x480 and 1280x720)
// and "Virtual Camera 3" (YUY2 at 1280x720 only).
std::vector<Camera> DefaultCameras();

// Registers the provider and the source in this process (GStreamer must be
// initialised), ranked above the system's providers. Idempotent.
bool Register();

// The cameras the provider lists from now on. Sources already created keep
// their camera.
void SetCameras(const std::vector<Camera>& cameras);

// A BGR picture (rows of width × 3 bytes) as a JPEG file in memory, as the
// MJPEG cameras send it; `gray` makes a one-component JPEG.
void EncodeJpeg(const uint8_t* bgr, int width, int height, std::vector<uint8_t>& out, bool gray = false);

} // namespace testcam
