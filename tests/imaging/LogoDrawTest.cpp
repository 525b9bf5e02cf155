#include "TestFrame.h"

#include "common/MainDialogFixture.h"
#include "imaging/FrameStamp.h"
#include "settings/CDibImage.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kGrey = 0x808080;

// A 24-bit logo whose every pixel tells its own position.
std::unique_ptr<CDibImage> PositionLogo(int w, int h)
{
    auto logo = std::make_unique<CDibImage>();
    EXPECT_TRUE(logo->Create(w, h, 24));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = logo->GetRow(h - 1 - y) + x * 3; // picture row y, top-down
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 0x40 | uint8_t((x >> 8) << 2) | uint8_t(y >> 8);
        }
    return logo;
}

uint32_t PositionColour(int x, int y)
{
    return (uint32_t(0x40 | ((x >> 8) << 2) | (y >> 8)) << 16) | (uint32_t(uint8_t(y)) << 8) | uint8_t(x);
}

// An 8-bit logo: palette entry i is (i, 2i, 3i) except entry 7, which
// repeats entry 3's colour; pixel (x, y) has index (x + 2y) % 10.
std::unique_ptr<CDibImage> PalettedLogo(int w, int h, int transIndex)
{
    auto logo = std::make_unique<CDibImage>();
    EXPECT_TRUE(logo->Create(w, h, 8));
    for (int i = 0; i < 256; ++i)
        logo->SetPaletteColor(i, uint8_t(i), uint8_t(2 * i), uint8_t(3 * i));
    logo->SetPaletteColor(7, 3, 6, 9);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            logo->GetRow(h - 1 - y)[x] = uint8_t((x + 2 * y) % 10);
    logo->SetTransIndex(transIndex);
    return logo;
}

uint32_t PaletteColour(int i)
{
    if (i == 7)
        i = 3;
    return (uint32_t(uint8_t(i)) << 16) | (uint32_t(uint8_t(2 * i)) << 8) | uint8_t(3 * i);
}

struct CornerCase {
    const char* name;
    int location;
    int left, top;
};

class LogoCorner : public ::testing::TestWithParam<CornerCase> {};

TEST_P(LogoCorner, SitsFlushInItsCornerAtItsOwnSize)
{
    const CornerCase& c = GetParam();
    TestFrame f(320, 240, 0x80, 0x80, 0x80);
    const auto logo = PositionLogo(100, 40);
    imaging::StampFrame(f.Surface(), logo.get(), c.location, QString(), 0);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const bool inside = x >= c.left && x < c.left + 100 && y >= c.top && y < c.top + 40;
            ASSERT_EQ(f.Rgb(x, y), inside ? PositionColour(x - c.left, y - c.top) : kGrey) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogoCorner,
                         ::testing::Values(CornerCase{"TopLeft", 0, 0, 0}, CornerCase{"TopRight", 1, 220, 0},
                                           CornerCase{"BottomLeft", 2, 0, 200},
                                           CornerCase{"BottomRight", 3, 220, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

// A logo bigger than the frame keeps the part at the chosen corner.
TEST(LogoCorner, BigLogoIsCutAtTheFrameEdges)
{
    const auto logo = PositionLogo(400, 300);
    for (int location = 0; location < 4; ++location) {
        TestFrame f(321, 240); // with filler bytes
        imaging::StampFrame(f.Surface(), logo.get(), location, QString(), 0);
        const int dx = (location & 1) ? 400 - 321 : 0, dy = (location & 2) ? 300 - 240 : 0;
        EXPECT_EQ(f.Rgb(0, 0), PositionColour(dx, dy)) << location;
        EXPECT_EQ(f.Rgb(320, 239), PositionColour(320 + dx, 239 + dy)) << location;
        EXPECT_TRUE(f.FillerIntact());
    }
}

TEST(LogoPixels, TransparentColourLetsTheFrameThrough)
{
    TestFrame f(30, 20, 0x80, 0x80, 0x80);
    const auto logo = PalettedLogo(12, 9, 3);
    FrameSurface s = f.Surface();
    ASSERT_TRUE(logo->Draw(&s, QRect(5, 4, 12, 9)));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) {
            const int index = (x + 2 * y) % 10;
            // Entry 7 has the transparent colour too: the rule compares colours.
            const bool clear = index == 3 || index == 7;
            ASSERT_EQ(f.Rgb(5 + x, 4 + y), clear ? kGrey : PaletteColour(index)) << x << "," << y;
        }
}

TEST(LogoPixels, WithoutATransparentIndexEveryPixelIsDrawn)
{
    TestFrame f(12, 9, 0x80, 0x80, 0x80);
    FrameSurface s = f.Surface();
    ASSERT_TRUE(PalettedLogo(12, 9, -1)->Draw(&s, QRect(0, 0, 12, 9)));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(f.Rgb(x, y), PaletteColour((x + 2 * y) % 10));

    // A 24-bit logo has no palette: it is opaque even with an index set.
    auto black = std::make_unique<CDibImage>();
    ASSERT_TRUE(black->Create(4, 4, 24)); // all black
    black->SetTransIndex(0);
    TestFrame g(4, 4, 0x80, 0x80, 0x80);
    FrameSurface t = g.Surface();
    ASSERT_TRUE(black->Draw(&t, QRect(0, 0, 4, 4)));
    EXPECT_EQ(g.Rgb(0, 0), 0u);
    EXPECT_EQ(g.Rgb(3, 3), 0u);
}

// 1- and 4-bit rows: leftmost pixel in the most significant bits.
TEST(LogoPixels, PackedDepthsReadLeftmostFromTheHighBits)
{
    for (int bpp : {1, 4}) {
        CDibImage logo;
        ASSERT_TRUE(logo.Create(11, 2, bpp));
        logo.SetPaletteColor(0, 255, 0, 0);
        logo.SetPaletteColor(1, 0, 0, 255);
        // Picture row 0 (stored last): pixel 0 and pixel 9 have index 1.
        uint8_t* row = logo.GetRow(1);
        if (bpp == 1) {
            row[0] = 0x80;
            row[1] = 0x40;
        } else {
            row[0] = 0x10;
            row[4] = 0x01;
        }
        TestFrame f(11, 2);
        FrameSurface s = f.Surface();
        ASSERT_TRUE(logo.Draw(&s, QRect(0, 0, 11, 2)));
        for (int x = 0; x < 11; ++x)
            EXPECT_EQ(f.Rgb(x, 0), (x == 0 || x == 9) ? 0x0000FFu : 0xFF0000u) << "bpp " << bpp << " x " << x;
    }
}

TEST(LogoDraw, StretchesAndPicksASourceRectangle)
{
    const auto logo = PositionLogo(10, 10);
    TestFrame f(40, 40, 0x80, 0x80, 0x80);
    FrameSurface s = f.Surface();
    // Source 4 × 3 from (2, 5), counted from the top, doubled onto (10, 20).
    ASSERT_TRUE(logo->Draw(&s, 10, 20, 8, 6, 2, 5, 4, 3));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inside = x >= 10 && x < 18 && y >= 20 && y < 26;
            ASSERT_EQ(f.Rgb(x, y), inside ? PositionColour(2 + (x - 10) / 2, 5 + (y - 20) / 2) : kGrey)
                << x << "," << y;
        }
}

TEST(LogoDraw, FailsWithoutABitmapOrATarget)
{
    TestFrame f(8, 8, 0x80, 0x80, 0x80);
    FrameSurface s = f.Surface();
    CDibImage empty;
    EXPECT_EQ(empty.Draw(&s, QRect(0, 0, 8, 8)), 0);
    const auto logo = PositionLogo(4, 4);
    EXPECT_EQ(logo->Draw(static_cast<FrameSurface*>(nullptr), QRect(0, 0, 4, 4)), 0);
    EXPECT_EQ(logo->Draw(static_cast<QPainter*>(nullptr), QRect(0, 0, 4, 4)), 0);
    EXPECT_EQ(logo->Draw(&s, 0, 0, 0, 4, 0, 0, -1, -1), 0);
    // Wholly outside the target: nothing to do, and that is no failure.
    EXPECT_NE(logo->Draw(&s, QRect(-10, 20, 4, 4)), 0);
    EXPECT_EQ(f.Rgb(0, 0), kGrey);
}

// The Setup dialog's preview paints through QPainter: the same rule gives
// the same pixels, stretched or not.
TEST(LogoDraw, PainterTargetFollowsTheSameRule)
{
    const auto logo = PalettedLogo(13, 7, 3);
    struct {
        int x, y, cx, cy;
    } rects[] = {{3, 2, -1, -1}, {-4, -2, -1, -1}, {5, 1, 26, 21}};
    for (const auto& r : rects) {
        TestFrame f(40, 30, 0x80, 0x80, 0x80);
        FrameSurface s = f.Surface();
        ASSERT_TRUE(logo->Draw(&s, r.x, r.y, r.cx, r.cy, 0, 0, -1, -1));

        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(QColor(0x80, 0x80, 0x80));
        {
            QPainter painter(&image);
            ASSERT_TRUE(logo->Draw(&painter, r.x, r.y, r.cx, r.cy, 0, 0, -1, -1));
        }
        EXPECT_EQ(image, f.ToImage()) << r.x << "," << r.y;
    }
}

// ---- the camera's step, on a real main dialog ----

class DrawCaptionToBitsTest : public MainDialogFixture {
protected:
    void Stamp(TestFrame& f)
    {
        dlg->Camera().DrawCaptionToBits(f.Header(), f.data.data());
    }
};

TEST_F(DrawCaptionToBitsTest, StampsTheLogoThenTheCaptionOnTop)
{
    dlg->Camera().m_pLogo = PositionLogo(100, 40);
    dlg->m_strCaption.clear();
    setup->applied.captionText = "Front door";
    setup->applied.addDate = 1;
    setup->applied.logoLocation = ::LogoCorner::BottomLeft;
    setup->applied.captionLocation = CaptionPlace::Bottom;

    TestFrame f(320, 240, 0x80, 0x80, 0x80);
    Stamp(f);
    dlg->Camera().m_pLogo.reset();

    // Logo at the bottom left, untouched above the caption's cell.
    EXPECT_EQ(f.Rgb(0, 200), PositionColour(0, 0));
    EXPECT_EQ(f.Rgb(99, 218), PositionColour(99, 18));
    // The caption is drawn over it: white glyph pixels inside the logo.
    int white = 0, whiteRight = 0;
    for (int y = 219; y <= 236; ++y)
        for (int x = 9; x < 320; ++x)
            if (f.Rgb(x, y) == 0xFFFFFF)
                (x < 100 ? white : whiteRight)++;
    EXPECT_GT(white, 10);
    EXPECT_GT(whiteRight, 10); // the text with its date runs well past the logo
    for (int x = 100; x < 320; ++x)
        for (int y = 0; y < 219; ++y)
            ASSERT_EQ(f.Rgb(x, y), kGrey) << x << "," << y;

    // One look at a stamped frame.
    const QString png = QString::fromStdString(::testing::TempDir()) + QStringLiteral("vornetcam_stamped_frame.png");
    ASSERT_TRUE(f.ToImage().save(png));
    EXPECT_EQ(QImage(png).convertToFormat(QImage::Format_RGB32), f.ToImage());
    std::printf("stamped frame: %s\n", qPrintable(png));
}

TEST_F(DrawCaptionToBitsTest, DoesNothingWithoutABufferOrWithAnEmptyFrame)
{
    setup->applied.captionText = "Front door";
    TestFrame f(64, 48, 0x80, 0x80, 0x80);
    dlg->Camera().DrawCaptionToBits(f.Header(), nullptr);
    BITMAPINFOHEADER empty = f.Header();
    empty.biWidth = 0;
    const std::vector<uint8_t> before = f.data;
    dlg->Camera().DrawCaptionToBits(empty, f.data.data());
    EXPECT_EQ(f.data, before);
}

} // namespace
