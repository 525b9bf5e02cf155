#pragma once

// A line of text rasterized to 8-bit coverage with fontconfig, FreeType and
// HarfBuzz: no GUI toolkit, so that a windowless process can stamp text on
// frames without loading one.

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::text {

// Coverage (0 none .. 255 full) over a rectangle in the caller's pixel
// coordinates, y downwards.
struct CoverageMask {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> alpha; // width × height, row after row

    bool Empty() const { return width <= 0 || height <= 0; }
    // 0 outside the rectangle.
    uint8_t At(int x, int y) const
    {
        const int cx = x - left, cy = y - top;
        if (cx < 0 || cy < 0 || cx >= width || cy >= height)
            return 0;
        return alpha[size_t(cy) * size_t(width) + size_t(cx)];
    }
};

// What fontconfig substituted, at the size set.
struct FontInfo {
    QString family;
    bool bold = false;
    int pixelSize = 0;
    int ascent = 0;  // whole pixels above the baseline
    int descent = 0; // whole pixels below it

    int Cell() const { return ascent + descent; }
};

// One face and the fallbacks fontconfig offers for the characters it lacks.
// Calls are serialised: one caller at a time may use it from any thread.
class Font {
public:
    // The face fontconfig substitutes for `family`, then the generic family
    // (such as "sans-serif"), bold or regular; null when there is no font at
    // all. The pixel size starts at 12.
    static std::unique_ptr<Font> Open(const QString& family, const char* generic, bool bold);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // False (and the size unchanged) when the face cannot take it.
    bool SetPixelSize(int pixelSize);
    FontInfo Info() const;

    // The pen's advance over `text`, rounded to whole pixels.
    int Advance(const QString& text) const;
    // `text` as drawn with the pen starting at (penX, baseline); empty when
    // nothing has ink.
    CoverageMask Render(const QString& text, int penX, int baseline) const;

private:
    struct Impl;
    explicit Font(std::unique_ptr<Impl> impl);

    mutable std::mutex m_lock;
    std::unique_ptr<Impl> d;
};

} // namespace platform::text
