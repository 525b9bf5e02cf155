/*
 * Brightens a dark 24-bit frame in place; null buffers, other depths and top-down frames (negative
 * biHeight) stay unchanged.
 */
#include "app/CSampleGrabberCB.h"
#include "platform/FrameGeometry.h"
#include "imaging/FrameStamp.h"

void CSampleGrabberCB::ImproveImage(const BITMAPINFOHEADER& bih, uint8_t* pBits)
{
    if (!pBits || bih.biBitCount != 24 || bih.biWidth <= 0 || bih.biHeight <= 0)
        return;
    imaging::ImproveFrame(FrameSurface{pBits, bih.biWidth, bih.biHeight, FrameStride(bih.biWidth)});
}
