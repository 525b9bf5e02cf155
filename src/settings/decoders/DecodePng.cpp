#include "settings/decoders/Decoders.h"

#include "settings/CDibImage.h"

#include <cstdio>
#include <cstring>

#include <png.h>

// PNG through libpng. Library errors (and our own, raised from the read
// callback) jump back to the one setjmp in Decode, the only place where
// libpng failures become a status; libpng never ends the process.

namespace {

constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;   // no logo needs a bigger ancillary chunk
constexpr png_uint_32 kMaxCachedChunks = 256;           // e.g. thousands of sPLT/text chunks

struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    char message[256] = {};

    ~PngSession() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void OnError(png_structp png, png_const_charp msg)
{
    auto* s = static_cast<PngSession*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", msg);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp)
{
    // Warnings (bad ancillary chunks, ...) do not stop the picture.
}

void OnRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* s = static_cast<PngSession*>(png_get_io_ptr(png));
    if (s->size - s->pos < length)
        png_error(png, "file ends early");
    std::memcpy(out, s->data + s->pos, length);
    s->pos += length;
}

// All libpng calls, which may jump back here; the objects they touch belong
// to the caller, so longjmp skips no destructor.
bool Decode(PngSession& s, CDibImage& image)
{
    png_structp png = s.png;
    png_infop info = s.info;
    if (setjmp(png_jmpbuf(png)))
        return DecodeFailed(std::string("PNG: ") + s.message);

    png_set_read_fn(png, &s, OnRead);
    png_set_user_limits(png, CDibImage::kMaxDimension, CDibImage::kMaxDimension);
    png_set_chunk_cache_max(png, kMaxCachedChunks);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

    int bpp;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        bpp = 8;
        png_set_packing(png);
    } else if (type == PNG_COLOR_TYPE_GRAY && !hasTrns) {
        bpp = 8;
        if (depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
    } else {
        // Colour, and grey with transparency: the blend with the (coloured)
        // background makes every such picture 24-bit.
        bpp = 24;
        if (depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (!(type & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(png);
        if (hasTrns)
            png_set_tRNS_to_alpha(png);
        png_set_bgr(png);
    }
    if (depth == 16)
        png_set_scale_16(png);
    if ((type & PNG_COLOR_MASK_ALPHA) || hasTrns) {
        png_color_16 background{};
        background.red = 31;
        background.green = 127;
        background.blue = 255;
        png_set_background_fixed(png, &background, PNG_BACKGROUND_GAMMA_SCREEN, 0, PNG_FP_1);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    if (png_get_rowbytes(png, info) != png_size_t(width) * (bpp / 8))
        return DecodeFailed("PNG: unexpected row layout");
    if (!image.Create(int32_t(width), int32_t(height), bpp))
        return DecodeFailed("PNG: image too large");

    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        if (!png_get_PLTE(png, info, &palette, &count))
            return DecodeFailed("PNG: no palette");
        for (int i = 0; i < count && i < 256; ++i)
            image.SetPaletteColor(i, palette[i].red, palette[i].green, palette[i].blue);
    } else if (bpp == 8) {
        for (int i = 0; i < 256; ++i)
            image.SetPaletteColor(i, uint8_t(i), uint8_t(i), uint8_t(i));
    }

    // With interlacing, each pass fills in more pixels of rows it has read
    // before, so the rows are read straight into the bitmap.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, image.GetRow(int32_t(height - 1 - y)), nullptr);
    }
    return true;
}

} // namespace

bool DecodePng(const uint8_t* data, size_t size, CDibImage& image)
{
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return DecodeFailed("PNG: no signature");
    PngSession s;
    s.data = data;
    s.size = size;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (!s.png)
        return DecodeFailed("PNG: out of memory");
    s.info = png_create_info_struct(s.png);
    if (!s.info)
        return DecodeFailed("PNG: out of memory");
    return Decode(s, image);
}
