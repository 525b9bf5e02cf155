#pragma once

// Forward declarations of the platform capture objects the main dialog holds.
// The capture layer defines them.
namespace platform {
class CaptureGraph;
class FrameGrabber;
class CaptureFilter;
} // namespace platform
