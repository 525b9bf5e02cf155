#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// Decodes an MJPEG camera's frames with libjpeg. Decoding every frame at full
// size would cost most of the pipeline's time; the live view takes a frame
// reduced in the DCT (a fraction of the work) and only the frame taken for a
// grab is decoded whole. One decoder per thread; the library's fatal errors
// come back here as a failure, never out of the process.
class JpegFrameDecoder {
public:
    JpegFrameDecoder();
    ~JpegFrameDecoder();
    JpegFrameDecoder(const JpegFrameDecoder&) = delete;
    JpegFrameDecoder& operator=(const JpegFrameDecoder&) = delete;

    // The whole frame as 24-bit BGR written bottom-up into `out` (the first
    // decoded row last), rows `stride` bytes apart. False when the data is
    // damaged beyond use (a fatal error, or the frame ends early), or the
    // picture is not width × height.
    bool DecodeBottomUp(const uint8_t* data, size_t size, int width, int height, uint8_t* out, long stride);

    // The frame reduced by the largest of 1/8, 1/4 and 1/2 that still gives
    // at least minWidth × minHeight (else whole), as 32-bit BGRx top-down
    // into `pixels`, rows width × 4 bytes. Damaged data is shown as far as
    // the library can decode it.
    bool DecodeReduced(const uint8_t* data, size_t size, int minWidth, int minHeight, std::vector<uint8_t>& pixels,
                       int& width, int& height);

private:
    struct Session;
    std::unique_ptr<Session> m_session;
};

} // namespace platform
