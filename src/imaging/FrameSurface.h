#pragma once

#include <cstdint>

// A captured frame as the grab pipeline holds it: 24-bit pixels in blue,
// green, red order, rows bottom-up, each row padded to a multiple of 4 bytes.
// Drawing code addresses it top-down: row y = 0 is the top of the picture.
struct FrameSurface {
    uint8_t* bits = nullptr; // the bottom row of the picture comes first
    int32_t width = 0;
    int32_t height = 0;
    long stride = 0;         // bytes per row, filler included

    bool IsValid() const { return bits && width > 0 && height > 0 && stride >= long(width) * 3; }
    // Start of picture row y (top-down).
    uint8_t* Row(int32_t y) const { return bits + long(height - 1 - y) * stride; }
};
