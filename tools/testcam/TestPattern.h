#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testcam {

// The test picture as 24-bit BGR, top-down rows of width × 3 bytes: a red
// band at the top, a blue band at the bottom, colour bars between them that
// move sideways from frame to frame, and the camera's name in a black band
// in the middle.
class TestPattern {
public:
    TestPattern(int width, int height, const std::string& name);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Frames repeat after this many.
    static constexpr int kPeriod = 30;

    // Writes frame `index` (any number) into `bgr` (width × 3 × height bytes).
    void Render(uint64_t index, uint8_t* bgr, int stride) const;
    // Whether row `y` moves from frame to frame.
    bool RowMoves(int y) const { return y >= m_barsTop && y < m_barsBottom && (y < m_textTop || y >= m_textBottom); }
    // Horizontal offset in pixels (even) of frame `index`.
    int Offset(uint64_t index) const;

private:
    int m_width;
    int m_height;
    int m_barsTop = 0, m_barsBottom = 0, m_textTop = 0, m_textBottom = 0;
    std::vector<uint8_t> m_static; // the picture at offset 0
};

} // namespace testcam
