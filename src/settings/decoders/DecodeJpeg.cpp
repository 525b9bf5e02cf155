#include "settings/decoders/Decoders.h"

#include "platform/JpegErrorTrap.h"
#include "settings/CDibImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

// JPEG through libjpeg. Its fatal errors, a file that ends early and our own
// limits all jump back to Decode's one setjmp, the only place where libjpeg
// failures become a status.

namespace {

// A hostile progressive file can carry thousands of tiny scans, each of which
// makes the library walk the whole coefficient buffer again.
constexpr int kMaxScans = 500;
// Work memory beyond the output bitmap (coefficient buffers of progressive
// files); there is no backing store, so a larger need is an error.
constexpr long kMaxWorkMemory = 256L << 20;

struct JpegSession {
    jpeg_decompress_struct cinfo;
    platform::JpegErrorTrap trap;
    jpeg_progress_mgr progress;
};

void OnProgress(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->is_decompressor && d->input_scan_number > kMaxScans) {
        platform::JpegErrorTrap& trap = platform::JpegErrorTrap::Of(cinfo);
        std::snprintf(trap.message, JMSG_LENGTH_MAX, "more than %d scans", kMaxScans);
        trap.Jump();
    }
}

// Everything that libjpeg may jump out of lives here; the objects it touches
// are the caller's, so no local with a destructor is skipped by longjmp.
bool Decode(JpegSession& s, const uint8_t* data, size_t size, CDibImage& image)
{
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (setjmp(s.trap.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return DecodeFailed(std::string("JPEG: ") + s.trap.message);
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxWorkMemory;
    cinfo.progress = &s.progress;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);

    bool gray;
    if (cinfo.num_components == 1) {
        gray = true;
        cinfo.out_color_space = JCS_GRAYSCALE;
    } else if (cinfo.num_components == 3) {
        gray = false;
        cinfo.out_color_space = JCS_EXT_BGR;
    } else {
        jpeg_destroy_decompress(&cinfo);
        return DecodeFailed("JPEG: " + std::to_string(cinfo.num_components) + " components are not supported");
    }
    if (cinfo.image_width > JDIMENSION(CDibImage::kMaxDimension) ||
        cinfo.image_height > JDIMENSION(CDibImage::kMaxDimension) ||
        !image.Create(int32_t(cinfo.image_width), int32_t(cinfo.image_height), gray ? 8 : 24)) {
        jpeg_destroy_decompress(&cinfo);
        return DecodeFailed("JPEG: image too large");
    }

    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != JDIMENSION(image.GetWidth()) || cinfo.output_height != JDIMENSION(image.GetHeight()) ||
        cinfo.output_components != (gray ? 1 : 3)) {
        jpeg_destroy_decompress(&cinfo);
        return DecodeFailed("JPEG: unexpected output layout");
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.GetRow(image.GetHeight() - 1 - int32_t(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);

    if (gray) {
        for (int i = 0; i < 256; ++i)
            image.SetPaletteColor(i, uint8_t(i), uint8_t(i), uint8_t(i));
    }
    return true;
}

} // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, CDibImage& image)
{
    if (size == 0)
        return DecodeFailed("JPEG: empty file");
    JpegSession s;
    std::memset(&s, 0, sizeof s);
    s.cinfo.err = s.trap.Install(platform::JpegErrorTrap::EarlyEnd::Fail);
    s.progress.progress_monitor = OnProgress;
    return Decode(s, data, size, image);
}
