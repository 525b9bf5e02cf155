// One decoder fed arbitrary bytes. Besides the sanitizers' checks, a decoded
// image must be self-consistent and every part of its block readable.
#include "settings/CDibImage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CDibImage image;
    if (!image.LoadFromMemory(data, size, CDibImage::Format::FUZZ_FORMAT))
        return 0;

    const int w = image.GetWidth(), h = image.GetHeight(), bpp = image.GetBpp();
    const size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
    if (w <= 0 || h <= 0 || w > CDibImage::kMaxDimension || h > CDibImage::kMaxDimension ||
        (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) || image.GetStride() != stride ||
        image.GetDibSize() != 40 + 4 * size_t(image.GetPaletteSize()) + stride * size_t(h))
        std::abort();

    // Read the header, the palette, the first and last byte of every row and
    // the pixels along the edges and the diagonal.
    unsigned sum = image.GetBitmapInfoHeader()->biSize;
    for (int i = 0; i < image.GetPaletteSize(); ++i)
        sum += image.GetPaletteColor(i).rgbRed;
    for (int y = 0; y < h; ++y)
        sum += image.GetRow(y)[0] + image.GetRow(y)[stride - 1];
    for (int x = 0; x < w; ++x)
        sum += image.GetPixelColor(x, 0).rgbBlue + image.GetPixelColor(x, h - 1).rgbGreen +
               image.GetPixelColor(x, int(int64_t(x) * h / w)).rgbRed;
    sum += image.GetPixelColor(-1, 0).rgbRed + image.GetPixelColor(w, h).rgbGreen;
    MakeTransFromTopLeft(&image);
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
