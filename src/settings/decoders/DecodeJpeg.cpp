#include "settings/decoders/Decoders.h"

#include "settings/CDibImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

// JPEG through libjpeg. The library reports a fatal error by calling
// error_exit, which must not return and by default ends the process; ours
// jumps back to DecodeJpeg's one setjmp, the only place where libjpeg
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
    jpeg_error_mgr pub;
    jpeg_progress_mgr progress;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

JpegSession* SessionOf(j_common_ptr cinfo)
{
    return static_cast<JpegSession*>(cinfo->client_data);
}

[[noreturn]] void OnError(j_common_ptr cinfo)
{
    JpegSession* s = SessionOf(cinfo);
    (*cinfo->err->format_message)(cinfo, s->message);
    longjmp(s->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level)
{
    // A file that ends early is decoded with grey filler by the library;
    // that picture is not the file's, so it is an error here.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        OnError(cinfo);
}

void OnProgress(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->is_decompressor && d->input_scan_number > kMaxScans) {
        std::snprintf(SessionOf(cinfo)->message, JMSG_LENGTH_MAX, "more than %d scans", kMaxScans);
        longjmp(SessionOf(cinfo)->jump, 1);
    }
}

// Everything that libjpeg may jump out of lives here; the objects it touches
// are the caller's, so no local with a destructor is skipped by longjmp.
bool Decode(JpegSession& s, const uint8_t* data, size_t size, CDibImage& image)
{
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (setjmp(s.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return DecodeFailed(std::string("JPEG: ") + s.message);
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
    s.cinfo.err = jpeg_std_error(&s.pub);
    s.cinfo.client_data = &s;
    s.pub.error_exit = OnError;
    s.pub.emit_message = OnMessage;
    s.progress.progress_monitor = OnProgress;
    return Decode(s, data, size, image);
}
