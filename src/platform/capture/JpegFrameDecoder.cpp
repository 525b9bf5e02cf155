#include "platform/capture/JpegFrameDecoder.h"

#include "platform/JpegErrorTrap.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

namespace platform {

namespace {

// Frames larger than any camera's are refused before memory is set aside.
constexpr JDIMENSION kMaxSide = 16384;
// Work memory beyond the output rows (a progressive frame's coefficients).
constexpr long kMaxWorkMemory = 64L << 20;
// Rows handed to the library per call.
constexpr int kRowsPerCall = 16;

// Decodes every row of a started decompression, row y to rowAt(y). Keeps no
// local with a destructor: the library may longjmp out of it.
template <typename RowAt>
void ReadRows(jpeg_decompress_struct& cinfo, RowAt rowAt)
{
    JSAMPROW rows[kRowsPerCall];
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION first = cinfo.output_scanline;
        const JDIMENSION n = std::min<JDIMENSION>(kRowsPerCall, cinfo.output_height - first);
        for (JDIMENSION i = 0; i < n; ++i)
            rows[i] = rowAt(static_cast<int>(first + i));
        jpeg_read_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_decompress(&cinfo);
}

} // namespace

struct JpegFrameDecoder::Session {
    jpeg_decompress_struct cinfo{};
    JpegErrorTrap trap{};
};

JpegFrameDecoder::JpegFrameDecoder() : m_session(std::make_unique<Session>())
{
    Session& s = *m_session;
    // A frame cut short is flagged: the whole still refuses it, the live
    // view shows what there is.
    s.cinfo.err = s.trap.Install(JpegErrorTrap::EarlyEnd::Flag);
    jpeg_create_decompress(&s.cinfo);
    s.cinfo.mem->max_memory_to_use = kMaxWorkMemory;
}

JpegFrameDecoder::~JpegFrameDecoder()
{
    jpeg_destroy_decompress(&m_session->cinfo);
}

// Both decoders below keep no local with a destructor: the library may
// longjmp back to their setjmp from any call.

bool JpegFrameDecoder::DecodeBottomUp(const uint8_t* data, size_t size, int width, int height, uint8_t* out, long stride)
{
    Session& s = *m_session;
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (!data || size == 0 || width <= 0 || height <= 0 || stride < 3L * width)
        return false;
    s.trap.endedEarly = false;
    if (setjmp(s.trap.jump)) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
        cinfo.image_width != static_cast<JDIMENSION>(width) || cinfo.image_height != static_cast<JDIMENSION>(height)) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.dct_method = JDCT_ISLOW; // the still is kept: the accurate transform
    jpeg_start_decompress(&cinfo);
    ReadRows(cinfo, [&](int y) { return out + static_cast<ptrdiff_t>(height - 1 - y) * stride; });
    return !s.trap.endedEarly;
}

bool JpegFrameDecoder::DecodeReduced(const uint8_t* data, size_t size, int minWidth, int minHeight,
                                     std::vector<uint8_t>& pixels, int& width, int& height)
{
    Session& s = *m_session;
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (!data || size == 0)
        return false;
    if (setjmp(s.trap.jump)) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width > kMaxSide ||
        cinfo.image_height > kMaxSide) {
        jpeg_abort_decompress(&cinfo);
        return false;
    }
    // The smallest of 1/8, 1/4 and 1/2 whose picture still covers the pane.
    // libjpeg-turbo scales by any M/8, but only these have SIMD transforms
    // and upsampling: measured at 1280x720, 3/8 (480x270) takes 3-24 % more
    // instructions than 1/2 (640x360), however fewer pixels it gives.
    const JDIMENSION minW = static_cast<JDIMENSION>(std::max(1, minWidth));
    const JDIMENSION minH = static_cast<JDIMENSION>(std::max(1, minHeight));
    cinfo.scale_denom = 8;
    for (cinfo.scale_num = 1; cinfo.scale_num < 8; cinfo.scale_num *= 2) {
        jpeg_calc_output_dimensions(&cinfo);
        if (cinfo.output_width >= minW && cinfo.output_height >= minH)
            break;
    }
    cinfo.out_color_space = JCS_EXT_BGRX;
    // The live view is shrunk further: the fast transform and plain chroma
    // upsampling lose nothing visible there.
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    pixels.resize(rowBytes * static_cast<size_t>(height));
    uint8_t* base = pixels.data();
    ReadRows(cinfo, [=](int y) { return base + static_cast<size_t>(y) * rowBytes; });
    return true;
}

} // namespace platform
