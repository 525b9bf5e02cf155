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

// What the headers say.
struct BmpHeader {
    uint64_t dibStart = 0;
    bool hasOffset = false;     // a file header gave the pixels' offset
    uint64_t bitsOffset = 0;
    uint32_t headerSize = 0;
    int64_t width = 0, height = 0;
    bool topDown = false;
    int bpp = 0;
    uint64_t colorsStored = 0;  // palette entries present in the file
    unsigned entrySize = 0;
};

// Where the palette and the rows lie, every part within the buffer.
struct BmpLayout {
    uint64_t paletteStart = 0;
    uint64_t colors = 0;
    uint64_t bitsOffset = 0;
    uint64_t srcStride = 0;
};

// Reads the file header (when there is one) and the information or core
// header, and accepts only what the decoder can draw.
bool ReadHeader(const uint8_t* data, size_t size, BmpHeader& h)
{
    if (size >= 14 && data[0] == 'B' && data[1] == 'M') {
        h.dibStart = 14;
        h.hasOffset = true;
        h.bitsOffset = U32(data + 10);
    }
    if (size < h.dibStart + 4)
        return DecodeFailed("BMP: truncated header");
    const uint8_t* dib = data + h.dibStart;
    h.headerSize = U32(dib);

    uint32_t compression = 0;
    if (h.headerSize == kCoreHeaderSize) {
        if (size < h.dibStart + kCoreHeaderSize)
            return DecodeFailed("BMP: truncated core header");
        h.width = U16(dib + 4);
        h.height = U16(dib + 6);
        h.bpp = U16(dib + 10);
        h.colorsStored = h.bpp <= 8 ? (uint64_t(1) << h.bpp) : 0;
        h.entrySize = 3;
    } else if (h.headerSize >= kInfoHeaderSize && h.headerSize <= kMaxInfoHeaderSize) {
        if (size < h.dibStart + h.headerSize)
            return DecodeFailed("BMP: truncated information header");
        h.width = int32_t(U32(dib + 4));
        h.height = int32_t(U32(dib + 8));
        h.bpp = U16(dib + 14);
        compression = U32(dib + 16);
        const uint32_t clrUsed = U32(dib + 32);
        h.colorsStored = clrUsed ? clrUsed : (h.bpp <= 8 ? (uint64_t(1) << h.bpp) : 0);
        h.entrySize = 4;
    } else {
        return DecodeFailed("BMP: unknown header size " + std::to_string(h.headerSize));
    }

    if (compression != 0)
        return DecodeFailed("BMP: compressed bitmaps are not supported");
    if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 24 && h.bpp != 32)
        return DecodeFailed("BMP: unsupported depth " + std::to_string(h.bpp));
    h.topDown = h.height < 0;
    if (h.topDown)
        h.height = -h.height;
    if (h.width <= 0 || h.height <= 0 || h.width > CDibImage::kMaxDimension || h.height > CDibImage::kMaxDimension)
        return DecodeFailed("BMP: bad size");
    return true;
}

bool Locate(const BmpHeader& h, size_t size, BmpLayout& l)
{
    l.paletteStart = h.dibStart + h.headerSize;
    const uint64_t maxColors = h.bpp <= 8 ? (uint64_t(1) << h.bpp) : 0;
    l.bitsOffset = h.hasOffset ? h.bitsOffset : l.paletteStart + h.colorsStored * h.entrySize;
    // The palette may be shorter than the depth allows; a file header's offset
    // can also cut it short. Indices past it read as black.
    l.colors = h.colorsStored < maxColors ? h.colorsStored : maxColors;
    if (l.bitsOffset < l.paletteStart + l.colors * h.entrySize) {
        if (l.bitsOffset < l.paletteStart)
            return DecodeFailed("BMP: pixel data overlaps the header");
        l.colors = (l.bitsOffset - l.paletteStart) / h.entrySize;
    }
    if (l.paletteStart + l.colors * h.entrySize > size)
        return DecodeFailed("BMP: truncated palette");

    l.srcStride = ((uint64_t(h.width) * uint64_t(h.bpp) + 31) / 32) * 4;
    if (l.bitsOffset > size || l.srcStride * uint64_t(h.height) > size - l.bitsOffset)
        return DecodeFailed("BMP: truncated pixel data");
    return true;
}

void CopyPixels(const uint8_t* data, const BmpHeader& h, const BmpLayout& l, CDibImage& image)
{
    for (uint64_t i = 0; i < l.colors; ++i) {
        const uint8_t* e = data + l.paletteStart + i * h.entrySize;
        image.SetPaletteColor(int(i), e[2], e[1], e[0]);
    }

    const uint8_t* bits = data + l.bitsOffset;
    for (int64_t y = 0; y < h.height; ++y) {
        const uint8_t* src = bits + uint64_t(y) * l.srcStride;
        uint8_t* dst = image.GetRow(int32_t(h.topDown ? h.height - 1 - y : y));
        if (h.bpp == 32) {
            for (int64_t x = 0; x < h.width; ++x) {
                dst[x * 3 + 0] = src[x * 4 + 0];
                dst[x * 3 + 1] = src[x * 4 + 1];
                dst[x * 3 + 2] = src[x * 4 + 2];
            }
        } else {
            // Same depth, same stride: the row copies as it is.
            std::memcpy(dst, src, image.GetStride());
        }
    }
}

} // namespace

bool DecodeBmp(const uint8_t* data, size_t size, CDibImage& image)
{
    BmpHeader header;
    BmpLayout layout;
    if (!ReadHeader(data, size, header) || !Locate(header, size, layout))
        return false;
    if (!image.Create(int32_t(header.width), int32_t(header.height), header.bpp == 32 ? 24 : header.bpp))
        return DecodeFailed("BMP: image too large");
    CopyPixels(data, header, layout, image);
    return true;
}
