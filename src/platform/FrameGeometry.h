#pragma once

#include <cstdint>

// The captured-frame layout (24-bit BGR, bottom-up rows): shared by the
// grabber that produces frames and everything that reads them.

// Row stride of a bottom-up 24-bit frame: width × 3 rounded up to 4 bytes.
constexpr long FrameStride(long width)
{
    return (width * 3 + 3) & ~3L;
}

// The 40-byte bitmap information header that describes a frame (the classic
// device-independent bitmap layout, kept because the frame pipeline and the
// logo image speak it).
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
