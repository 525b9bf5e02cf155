/*
 * Backs a FrameSurface with a vector that tests can fill, hand to drawing code and read back by
 * picture position. Callers count rows from the top, and At turns that into the bottom-up storage.
 * Set, Rgb and ToImage go through At, so they agree on which row is which.
 */
#pragma once

#include "engine/CSampleGrabberCB.h"
#include "imaging/FrameSurface.h"

#include <QImage>
#include <cstdint>
#include <vector>

// A captured-frame buffer for tests: bottom-up BGR rows padded to 4 bytes,
// with the filler bytes set to a sentinel so that writes to them show.
struct TestFrame {
    static constexpr uint8_t kFiller = 0xA5;

    TestFrame(int width, int height, uint8_t b = 0, uint8_t g = 0, uint8_t r = 0)
        : w(width), h(height), stride(FrameStride(width)), data(size_t(stride) * size_t(height), kFiller)
    {
        Fill(b, g, r);
    }

    void Fill(uint8_t b, uint8_t g, uint8_t r)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Set(x, y, b, g, r);
    }

    // Top-down picture coordinates.
    uint8_t* At(int x, int y) { return data.data() + long(h - 1 - y) * stride + long(x) * 3; }
    // With h = 40, y = 0 lands on stored row 39 and y = 39 on row 0; x and y aren't range-checked.
    const uint8_t* At(int x, int y) const { return data.data() + long(h - 1 - y) * stride + long(x) * 3; }
    void Set(int x, int y, uint8_t b, uint8_t g, uint8_t r)
    {
        uint8_t* p = At(x, y);
        p[0] = b, p[1] = g, p[2] = r;
    }
    uint32_t Rgb(int x, int y) const
    {
        const uint8_t* p = At(x, y);
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }

    bool FillerIntact() const
    {
        // At width 3 this covers bytes 9 to 11 of each row; a width divisible by 4 has no filler,
        // so the result is true.
        for (int y = 0; y < h; ++y)
            for (long i = long(w) * 3; i < stride; ++i)
                if (data[size_t(y * stride + i)] != kFiller)
                    return false;
        return true;
    }

    FrameSurface Surface() { return FrameSurface{data.data(), w, h, stride}; }

    BITMAPINFOHEADER Header() const
    {
        BITMAPINFOHEADER bih{};
        bih.biSize = sizeof bih;
        bih.biWidth = w;
        // A positive height declares the rows bottom-up, matching At.
        bih.biHeight = h;
        bih.biPlanes = 1;
        bih.biBitCount = 24;
        return bih;
    }

    QImage ToImage() const
    {
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, 0xFF000000u | Rgb(x, y));
        return img;
    }

    int w, h;
    // Must stay declared before data, whose size is computed from it.
    long stride;
    std::vector<uint8_t> data;
};
