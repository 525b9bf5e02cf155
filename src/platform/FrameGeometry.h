#pragma once

// The captured-frame layout (24-bit BGR, bottom-up rows): shared by the
// grabber that produces frames and everything that reads them.

// Row stride of a bottom-up 24-bit frame: width × 3 rounded up to 4 bytes.
constexpr long FrameStride(long width)
{
    return (width * 3 + 3) & ~3L;
}
