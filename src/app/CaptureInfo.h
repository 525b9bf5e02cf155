#pragma once

#include "platform/FrameGeometry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QObject;

// The 40-byte bitmap information header that describes a frame (the Windows
// BITMAPINFOHEADER layout, kept because the frame pipeline and the logo image
// speak it).
#pragma pack(push, 1)
struct BITMAPINFOHEADER {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// The hand-off record between the streaming thread (BufferCB) and the main
// thread (the delivery and the grab pane's painting).
struct CaptureInfo {
    double sampleTime = 0;
    int32_t bufferSize = 0;
    std::unique_ptr<uint8_t[]> pBuffer; // null until the first grab after a clear
    long bufferCapacity = 0;        // bytes allocated at pBuffer
    BITMAPINFOHEADER bmiHeader{};   // header of the processed frame, for repaints
};

extern CaptureInfo cb;

// Guards cb. The streaming thread only ever try-locks it, so it never waits
// for the main thread; the main thread holds it while it reads or processes
// the frame (delivery, painting). Recursive because the delivery repaints.
extern std::recursive_mutex cbLock;

// A one-shot grab is armed: set by the main thread, cleared by BufferCB.
extern std::atomic<bool> bGrabArmed;
// When it was armed (steady clock, nanoseconds): a frame captured before is
// never the grab.
extern std::atomic<int64_t> nGrabArmedAt;
// Arms a grab now.
void ArmGrab();

// Target of WM_CAPTURE_BITMAP; set once before the graph runs.
extern std::atomic<QObject*> hwndNotify;

// The private window message posted by BufferCB (WM_APP + 1).
constexpr unsigned WM_CAPTURE_BITMAP = 0x8001;

// Clears the record: every field zero and the buffer released.
void ClearCaptureInfo();
