#pragma once

#include "platform/FrameGeometry.h" // BITMAPINFOHEADER

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class QPainter;
class QRect;
struct FrameSurface;

// A Windows COLORREF: red in the low byte, then green, then blue.
using COLORREF = uint32_t;

// One palette entry or pixel colour, in the DIB's byte order.
struct RGBQUAD {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
};
static_assert(sizeof(RGBQUAD) == 4);

constexpr COLORREF MakeColorref(uint8_t red, uint8_t green, uint8_t blue)
{
    return COLORREF(red) | (COLORREF(green) << 8) | (COLORREF(blue) << 16);
}

// The reserved byte plays no part in a COLORREF.
constexpr COLORREF ToColorref(const RGBQUAD& c)
{
    return MakeColorref(c.rgbRed, c.rgbGreen, c.rgbBlue);
}

// A logo image: one packed device-independent bitmap in a single block that
// the image owns (40-byte header, palette of 4-byte entries, bottom-up rows
// padded to 4 bytes), plus a transparent palette index (-1 for none).
// Bits per pixel is always 1, 4, 8 or 24 with 2, 16, 256 or 0 palette entries.
// Pixel (x, y) counts x from the left and y from the bottom row.
class CDibImage {
public:
    enum class Format { Bmp, Gif, Jpeg, Png };

    // Hard limits so that a hostile header cannot exhaust memory.
    static constexpr int32_t kMaxDimension = 16384;
    static constexpr size_t kMaxImageBytes = size_t(256) << 20;

    CDibImage() = default;
    ~CDibImage() = default;
    CDibImage(const CDibImage&) = delete;
    CDibImage& operator=(const CDibImage&) = delete;
    CDibImage(CDibImage&& other) noexcept;
    CDibImage& operator=(CDibImage&& other) noexcept;

    // Replaces the bitmap by a zeroed one of that size; bits are rounded up to
    // 1, 4, 8 or 24. False (and no bitmap) when the size is not positive, is
    // over the limits, or the block cannot be allocated.
    bool Create(int32_t width, int32_t height, int32_t bpp);

    // Decodes the file as `format`. On failure the image is left as it was
    // and `why`, if given, says what went wrong.
    bool Load(const std::string& path, Format format, std::string* why = nullptr);

    // Decodes a file's bytes already in memory (the fuzzers' entry point).
    bool LoadFromMemory(const uint8_t* data, size_t size, Format format);

    bool IsValid() const { return m_block != nullptr; }
    int32_t GetWidth() const { return m_bih.biWidth; }
    int32_t GetHeight() const { return m_bih.biHeight; }
    int32_t GetBpp() const { return m_bih.biBitCount; }

    // Colour of pixel (x, y); outside the image, or with no bitmap, the colour
    // of the transparent palette entry if there is one, else black.
    RGBQUAD GetPixelColor(int32_t x, int32_t y) const;
    // Palette index of pixel (x, y) in a paletted image; 0 elsewhere.
    uint8_t GetPixelIndex(int32_t x, int32_t y) const;
    // That palette entry, or black for an index outside the palette.
    RGBQUAD GetPaletteColor(int index) const;
    void SetPaletteColor(int index, uint8_t red, uint8_t green, uint8_t blue);

    int GetTransIndex() const { return m_nTransIndex; }
    void SetTransIndex(int index) { m_nTransIndex = index; }
    // Makes the first palette entry equal to `color` transparent; false (and
    // the index unchanged) when none matches or there is no palette.
    bool SetTransColor(COLORREF color);

    // ---- the packed block, for painting code ----
    const uint8_t* GetDib() const { return m_block.get(); }                // header, palette, bits
    size_t GetDibSize() const { return m_blockSize; }
    const BITMAPINFOHEADER* GetBitmapInfoHeader() const;                  // inside the block; null if none
    const RGBQUAD* GetPalette() const;                                    // null without a palette
    RGBQUAD* GetPalette();
    int GetPaletteSize() const { return m_nColors; }                       // entries: 2, 16, 256 or 0
    const uint8_t* GetBits() const { return m_pBits; }                     // bottom row first
    uint8_t* GetBits() { return m_pBits; }
    size_t GetStride() const { return m_nStride; }                         // bytes per row
    uint8_t* GetRow(int32_t y) { return m_pBits + size_t(y) * m_nStride; } // y from the bottom
    const uint8_t* GetRow(int32_t y) const { return m_pBits + size_t(y) * m_nStride; }

    // Painting (imaging/CDibImage_Draw.cpp). Paints the source rectangle
    // (xSrc, ySrc, cxSrc, cySrc; ySrc counted from the picture's top) onto the
    // destination rectangle (x, y, cx, cy; top-down), scaled by nearest
    // neighbour, cut at the target's edges. A size of -1 means the image's
    // own. With a transparent index, the pixels of that palette entry's colour
    // leave the target as it was; every other pixel replaces it. Non-zero on
    // success; 0, drawing nothing, without a bitmap, a target or a size.
    int Draw(FrameSurface* pDC, int x, int y, int cx, int cy, int xSrc, int ySrc, int cxSrc, int cySrc) const;
    int Draw(QPainter* pDC, int x, int y, int cx, int cy, int xSrc, int ySrc, int cxSrc, int cySrc) const;
    // The whole image onto a rectangle (QRect: left, top, width, height).
    int Draw(FrameSurface* pDC, const QRect& rc) const;
    int Draw(QPainter* pDC, const QRect& rc) const;

private:
    void Reset();

    struct BlockDeleter {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, BlockDeleter> m_block;
    size_t m_blockSize = 0;
    BITMAPINFOHEADER m_bih{}; // copy of the block's header
    int m_nColors = 0;
    size_t m_nStride = 0;
    uint8_t* m_pBits = nullptr;
    int m_nTransIndex = -1;
};

// Chooses the decoder from the extension after the last "." of the path
// (lower-cased: jpg/jpeg, png, gif, bmp) and loads the file. A new image, or
// nullptr when there is no known extension or loading fails;
// `why`, if given, then gets the reason (an errno text or the decoder's).
std::unique_ptr<CDibImage> LoadLogoImage(const std::string& path, std::string* why = nullptr);

// The "Make transparency from top left pixel" rule: when the image has no
// transparent index yet, the first palette entry of the top-left pixel's
// colour becomes transparent. 24-bit images stay opaque.
void MakeTransFromTopLeft(CDibImage* image);
