#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Tiny logo files made in memory, each from one known picture so that a test
// can say what every pixel must read as. Rows are counted from the top here
// (yTop); CDibImage counts from the bottom.
namespace logofix {

using Bytes = std::vector<uint8_t>;

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The paletted picture: index of (x, yTop) in a palette of `colors` entries,
// and the palette's distinct entries.
int IndexAt(int x, int yTop, int colors);
Rgb PaletteEntry(int i);
// The true-colour picture.
Rgb TrueColorAt(int x, int yTop);
// The alpha pattern of the images with alpha: opaque, clear, half, by column.
uint8_t AlphaAt(int x);
// libpng's blend of `fg` over the logo background (31, 127, 255).
Rgb Blend(Rgb fg, uint8_t alpha);

struct BmpOptions {
    int bpp = 8;                  // 1, 4, 8, 24, 32 (or any other, for rejection)
    bool fileHeader = true;
    bool core = false;            // 12-byte OS/2 header, 3-byte palette entries
    int infoSize = 40;            // 40, or 108/124 for the later headers
    bool topDown = false;
    uint32_t compression = 0;
    int colorsUsed = 0;           // 0: all that the depth allows
};
Bytes MakeBmp(int width, int height, const BmpOptions& o);

struct GifOptions {
    const char* version = "89a";
    int colors = 16;              // table size, a power of two from 2 to 256
    bool localTable = false;      // a garbage global table and the real one local
    bool interlaced = false;
    int transIndex = -1;          // control extension before the image
    bool transAfterImage = false; // ... or only before a second image
};
Bytes MakeGif(int width, int height, const GifOptions& o);
// A GIF of the given per-pixel indices (width × height, top row first),
// LZW-compressed with table growth and full-table clears.
Bytes MakeGifFromIndices(int width, int height, const std::vector<uint8_t>& indices, int colors);

struct PngOptions {
    int colorType = 2;            // PNG_COLOR_TYPE_*
    int depth = 8;
    bool interlaced = false;
    bool trns = false;            // palette: entry 0 clear, 1 half; grey/RGB: the colour of (0, 0)
    bool transparentOnly = false; // RGBA whose every pixel is fully transparent
};
Bytes MakePng(int width, int height, const PngOptions& o);
// What pixel (x, yTop) of MakePng's picture must read as after loading.
Rgb ExpectedPng(int x, int yTop, const PngOptions& o);

// Uniform 16 × 16 blocks (grey: 8 × 8) so that the lossy codec keeps the
// colours within a few steps; `components` 1, 3 or 4 (CMYK).
Bytes MakeJpeg(int width, int height, int components, bool progressive);
Rgb JpegColorAt(int x, int yTop, int components);

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

} // namespace logofix
