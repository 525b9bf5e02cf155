/*
 * Draws a camera test picture once and then produces each frame by copying it. The constructor
 * works out the band limits and paints the whole picture, with the name in it, into m_static.
 * Render copies that picture row by row, and for rows where RowMoves is true it rotates the copy
 * by Offset(index). The band limits set in the constructor also decide which rows move, so
 * painting and movement must keep using the same values. Render and Offset change no members, so a
 * frame depends only on its index.
 */
#include "TestPattern.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

namespace testcam {

namespace {

// A 5 × 7 pixel font: seven rows per glyph, the low five bits of each row,
// most significant bit on the left.
struct Glyph {
    char c;
    uint8_t rows[7];
};

// The blank must stay first, because GlyphRows falls back to entry 0. As an example of the coding,
// the 14 that starts 'A' is 01110, which lights the three middle pixels.
constexpr Glyph kFont[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {28, 18, 17, 17, 17, 18, 28}},
    {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'J', {7, 2, 2, 2, 2, 18, 12}},
    {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}},
    {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'V', {17, 17, 17, 17, 17, 10, 4}},
    {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},
    {'-', {0, 0, 0, 31, 0, 0, 0}},       {'.', {0, 0, 0, 0, 0, 12, 12}},
    {'_', {0, 0, 0, 0, 0, 0, 31}},       {'/', {0, 1, 2, 4, 8, 16, 0}},
    {':', {0, 12, 12, 0, 12, 12, 0}},    {'(', {2, 4, 8, 8, 8, 4, 2}},
    {')', {8, 4, 2, 2, 2, 4, 8}},
};

const uint8_t* GlyphRows(char c)
{
    // Lower case shares the capitals' glyphs. The cast to unsigned char is needed because toupper
    // is undefined for negative values other than EOF, which bytes above 127 can be where char is
    // signed.
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& g : kFont)
        if (g.c == u)
            return g.rows;
    return kFont[0].rows;
}

// White, yellow, cyan, green, magenta, red, blue, black, as B, G, R.
constexpr uint8_t kBars[8][3] = {{235, 235, 235}, {16, 235, 235}, {235, 235, 16}, {16, 235, 16},
                                 {235, 16, 235},  {16, 16, 235},  {235, 16, 16},  {16, 16, 16}};

void Fill(uint8_t* px, const uint8_t bgr[3])
{
    px[0] = bgr[0];
    px[1] = bgr[1];
    px[2] = bgr[2];
}

} // namespace

// The minimum height of 8 gives the red and blue bands at least one row each.
TestPattern::TestPattern(int width, int height, const std::string& name)
    : m_width(std::max(width, 2)), m_height(std::max(height, 8))
{
    m_barsTop = m_height / 8;
    m_barsBottom = m_height - m_height / 8;

    // Counts bytes, so a multi-byte character takes several cells. The minimum of 1 avoids
    // dividing by zero for an empty name, which still gets its black band.
    const int chars = static_cast<int>(std::max<size_t>(name.size(), 1));
    // A cell is 6 columns (5 and a gap) by 9 rows (7 and a margin above and below). At 640 × 480
    // with five characters, the width allows 576 / 30 = 19 and the height 96 / 9 = 10, so the
    // scale is 10.
    int scale = std::max(1, std::min((m_width * 9 / 10) / (chars * 6), (m_height / 5) / 9));
    const int textHeight = 9 * scale;
    // Clamping keeps the text band between the red and blue ones. At height 8 it covers rows 1 to
    // 6, leaving no row that moves.
    m_textTop = std::max(m_barsTop, (m_height - textHeight) / 2);
    m_textBottom = std::min(m_barsBottom, m_textTop + textHeight);

    const size_t row = static_cast<size_t>(m_width) * 3;
    m_static.assign(row * static_cast<size_t>(m_height), 0);
    static constexpr uint8_t kRed[3] = {0, 0, 255};
    static constexpr uint8_t kBlue[3] = {255, 0, 0};
    static constexpr uint8_t kBlack[3] = {0, 0, 0};
    static constexpr uint8_t kWhite[3] = {255, 255, 255};
    for (int y = 0; y < m_height; ++y) {
        uint8_t* line = m_static.data() + row * static_cast<size_t>(y);
        for (int x = 0; x < m_width; ++x) {
            const uint8_t* colour;
            if (y < m_barsTop)
                colour = kRed;
            else if (y >= m_barsBottom)
                colour = kBlue;
            else if (y >= m_textTop && y < m_textBottom)
                colour = kBlack;
            else
                colour = kBars[(x * 8 / m_width) & 7];
            Fill(line + x * 3, colour);
        }
    }

    const int textWidth = chars * 6 * scale;
    const int left = std::max(0, (m_width - textWidth) / 2);
    const int top = m_textTop + scale;
    for (int i = 0; i < static_cast<int>(name.size()); ++i) {
        const uint8_t* rows = GlyphRows(name[static_cast<size_t>(i)]);
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx) {
                if (!(rows[gy] & (16 >> gx)))
                    continue;
                for (int sy = 0; sy < scale; ++sy)
                    for (int sx = 0; sx < scale; ++sx) {
                        const int x = left + (i * 6 + gx) * scale + sx;
                        const int y = top + gy * scale + sy;
                        // At scale 1 a long name can still be too wide, and a low picture too
                        // short; the excess is cut off here instead of being written outside the
                        // row or band.
                        if (x < m_width && y < m_textBottom)
                            Fill(m_static.data() + row * static_cast<size_t>(y) + x * 3, kWhite);
                    }
            }
    }
}

int TestPattern::Offset(uint64_t index) const
{
    // Width 640 gives 21, rounded down to 20, so frame 29 is shifted by 580 pixels and frame 30
    // starts again at 0.
    const int step = std::max(2, (m_width / kPeriod) & ~1);
    // Below 60 pixels the minimum step of 2 can pass the width, hence the second modulo. With an
    // odd width that remainder may be odd, so the last bit is cleared again.
    return static_cast<int>((index % kPeriod) * static_cast<uint64_t>(step) % static_cast<uint64_t>(m_width)) & ~1;
}

void TestPattern::Render(uint64_t index, uint8_t* bgr, int stride) const
{
    const size_t row = static_cast<size_t>(m_width) * 3;
    const size_t off = static_cast<size_t>(Offset(index)) * 3;
    for (int y = 0; y < m_height; ++y) {
        const uint8_t* src = m_static.data() + row * static_cast<size_t>(y);
        // The stride is in bytes, and bytes beyond width × 3 in a row are left untouched.
        uint8_t* dst = bgr + static_cast<ptrdiff_t>(stride) * y;
        if (RowMoves(y) && off) {
            // The row starts at pixel Offset, and the part skipped on the left is appended at the
            // right, so the bars move left and wrap round.
            std::memcpy(dst, src + off, row - off);
            std::memcpy(dst + row - off, src, off);
        } else {
            std::memcpy(dst, src, row);
        }
    }
}

} // namespace testcam
