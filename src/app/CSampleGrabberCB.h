#pragma once

#include "app/CaptureInfo.h"

#include <cstdint>
#include <ctime>
#include <string>

class CVornetCamDlg;

// The frame grabber's callback object. One static instance, grabberCB.
// BufferCB runs on the capture streaming thread; every other method runs on
// the main thread inside a delivery.
class CSampleGrabberCB {
public:
    long Width = 0;
    long Height = 0;
    CVornetCamDlg* pOwner = nullptr;
    bool bSnapped = false;

    // Streaming thread: takes the first frame after a grab is armed, by a
    // copy into the record's buffer. Always 0.
    long BufferCB(double sampleTime, const uint8_t* pBuffer, long bufferLen);
    // The same without a copy: a taken frame's buffer (new[], `capacity`
    // bytes) becomes the record's, and pBuffer and capacity receive the
    // record's previous buffer (null and 0 after a clear).
    long BufferCB(double sampleTime, uint8_t*& pBuffer, long& capacity, long bufferLen);

    // Main thread: the delivery sequence of one grabbed frame. Always 0.
    long CopyBitmap(double sampleTime, uint8_t* pBuffer, long bufferLen);

    // Processing steps of the delivery, on the frame in place.
    void ImproveImage(const BITMAPINFOHEADER& bih, uint8_t* pBits);
    void DrawCaptionToBits(const BITMAPINFOHEADER& bih, uint8_t* pBits);
    void DisplayCapturedBits(uint8_t* pBits, const BITMAPINFOHEADER& bih);

    // The activity log.
    void log_success(std::string level, std::string text);
    void log_error(std::string level, std::string text);
};

extern CSampleGrabberCB grabberCB;

// Main thread: the size of a frame the streaming thread could not take for
// want of memory since the last call, else 0.
long TakeLostFrameBytes();

// Each control character of `text` replaced by '?'.
std::string ReplaceControlCharacters(std::string text);
