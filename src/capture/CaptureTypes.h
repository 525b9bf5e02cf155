#pragma once

// Forward declarations of the platform capture objects the main dialog holds,
// and their status type.
// The capture layer (platform/capture/CaptureInterfaces.h) defines them.
namespace platform {
using HRESULT = long; // negative is a failure
class CaptureGraph;
class FrameGrabber;
class CaptureFilter;
class CapturePin;
enum class PinDirection;
} // namespace platform

// Set when the capture filter showed no output pin before it joined the graph
// (an old-style driver); decides how Adjust Camera talks to the device.
extern bool g_bVfwDevice;
