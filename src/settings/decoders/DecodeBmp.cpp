#include "settings/decoders/Decoders.h"

#include "settings/CDibImage.h"

#include <cstring>

// Windows bitmap files: optional 14-byte file header, then a 40-byte (or
// later, longer) information header or a 12-byte OS/2 core header, palette,
// uncompressed rows. All offsets come from the file, so every one is checked
// against the buffer in 64-bit arithmetic before it is used.

namespace {

uint16_t U16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
// V4 and V5 headers extend the 40-byte one; with no compression their extra
// fields (masks, colour space) do not change how the pixels read.
constexpr uint32_t kMaxInfoHeaderSize = 124;

} // namespace

bool DecodeBmp(const uint8_t* data, size_t size, CDibImage& image)
{
    uint64_t dibStart = 0;
    bool hasOffset = false;
    uint64_t bitsOffset = 0;
    if (size >= 14 && data[0] == 'B' && data[1] == 'M') {
        dibStart = 14;
        hasOffset = true;
        bitsOffset = U32(data + 10);
    }
    if (size < dibStart + 4)
        return DecodeFailed("BMP: truncated header");
    const uint8_t* dib = data + dibStart;
    const uint32_t headerSize = U32(dib);

    int64_t width, height;
    int bpp;
    uint32_t compression = 0;
    uint64_t colorsStored; // palette entries present in the file
    unsigned entrySize;
    if (headerSize == kCoreHeaderSize) {
        if (size < dibStart + kCoreHeaderSize)
            return DecodeFailed("BMP: truncated core header");
        width = U16(dib + 4);
        height = U16(dib + 6);
        bpp = U16(dib + 10);
        colorsStored = bpp <= 8 ? (uint64_t(1) << bpp) : 0;
        entrySize = 3;
    } else if (headerSize >= kInfoHeaderSize && headerSize <= kMaxInfoHeaderSize) {
        if (size < dibStart + headerSize)
            return DecodeFailed("BMP: truncated information header");
        width = int32_t(U32(dib + 4));
        height = int32_t(U32(dib + 8));
        bpp = U16(dib + 14);
        compression = U32(dib + 16);
        const uint32_t clrUsed = U32(dib + 32);
        colorsStored = clrUsed ? clrUsed : (bpp <= 8 ? (uint64_t(1) << bpp) : 0);
        entrySize = 4;
    } else {
        return DecodeFailed("BMP: unknown header size " + std::to_string(headerSize));
    }

    if (compression != 0)
        return DecodeFailed("BMP: compressed bitmaps are not supported");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return DecodeFailed("BMP: unsupported depth " + std::to_string(bpp));
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (width <= 0 || height <= 0 || width > CDibImage::kMaxDimension || height > CDibImage::kMaxDimension)
        return DecodeFailed("BMP: bad size");

    const uint64_t paletteStart = dibStart + headerSize;
    const uint64_t maxColors = bpp <= 8 ? (uint64_t(1) << bpp) : 0;
    if (!hasOffset)
        bitsOffset = paletteStart + colorsStored * entrySize;
    // The palette may be shorter than the depth allows; a file header's offset
    // can also cut it short. Indices past it read as black.
    uint64_t colors = colorsStored < maxColors ? colorsStored : maxColors;
    if (bitsOffset < paletteStart + colors * entrySize) {
        if (bitsOffset < paletteStart)
            return DecodeFailed("BMP: pixel data overlaps the header");
        colors = (bitsOffset - paletteStart) / entrySize;
    }
    if (paletteStart + colors * entrySize > size)
        return DecodeFailed("BMP: truncated palette");

    const uint64_t srcStride = ((uint64_t(width) * uint64_t(bpp) + 31) / 32) * 4;
    if (bitsOffset > size || srcStride * uint64_t(height) > size - bitsOffset)
        return DecodeFailed("BMP: truncated pixel data");

    if (!image.Create(int32_t(width), int32_t(height), bpp == 32 ? 24 : bpp))
        return DecodeFailed("BMP: image too large");

    for (uint64_t i = 0; i < colors; ++i) {
        const uint8_t* e = data + paletteStart + i * entrySize;
        image.SetPaletteColor(int(i), e[2], e[1], e[0]);
    }

    const uint8_t* bits = data + bitsOffset;
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* src = bits + uint64_t(y) * srcStride;
        uint8_t* dst = image.GetRow(int32_t(topDown ? height - 1 - y : y));
        if (bpp == 32) {
            for (int64_t x = 0; x < width; ++x) {
                dst[x * 3 + 0] = src[x * 4 + 0];
                dst[x * 3 + 1] = src[x * 4 + 1];
                dst[x * 3 + 2] = src[x * 4 + 2];
            }
        } else {
            // Same depth, same stride: the row copies as it is.
            std::memcpy(dst, src, image.GetStride());
        }
    }
    return true;
}
