#include "LogoFixtures.h"

#include "common/TempDir.h"
#include "settings/CDibImage.h"
#include "settings/decoders/Decoders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include <png.h>

namespace logofix {
std::ostream& operator<<(std::ostream& os, const Rgb& c)
{
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}
} // namespace logofix

using namespace logofix;
namespace fs = std::filesystem;

namespace {

CDibImage::Format LoadFormatOf(const std::string& ext)
{
    if (ext == "bmp")
        return CDibImage::Format::Bmp;
    if (ext == "gif")
        return CDibImage::Format::Gif;
    if (ext == "png")
        return CDibImage::Format::Png;
    return CDibImage::Format::Jpeg;
}

Rgb ColorOf(const RGBQUAD& q)
{
    return Rgb{q.rgbRed, q.rgbGreen, q.rgbBlue};
}

bool Near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// ---- the bitmap itself ----

struct CreateRow {
    int bitsIn, width;
    int bpp, colors;
    size_t stride;
};

TEST(CDibImageCreate, RoundsTheDepthAndPacksTheBlock)
{
    const CreateRow rows[] = {
        {0, 9, 1, 2, 4},     {1, 33, 1, 2, 8},     {2, 5, 4, 16, 4},  {4, 9, 4, 16, 8},
        {5, 3, 8, 256, 4},   {8, 5, 8, 256, 8},    {9, 1, 24, 0, 4},  {16, 5, 24, 0, 16},
        {24, 4, 24, 0, 12},  {32, 3, 24, 0, 12},
    };
    for (const CreateRow& r : rows) {
        SCOPED_TRACE("bits " + std::to_string(r.bitsIn) + " width " + std::to_string(r.width));
        CDibImage img;
        ASSERT_TRUE(img.Create(r.width, 3, r.bitsIn));
        EXPECT_EQ(img.GetWidth(), r.width);
        EXPECT_EQ(img.GetHeight(), 3);
        EXPECT_EQ(img.GetBpp(), r.bpp);
        EXPECT_EQ(img.GetPaletteSize(), r.colors);
        EXPECT_EQ(img.GetStride(), r.stride);
        EXPECT_EQ(img.GetTransIndex(), -1);

        const BITMAPINFOHEADER* h = img.GetBitmapInfoHeader();
        ASSERT_EQ(static_cast<const void*>(h), static_cast<const void*>(img.GetDib()));
        EXPECT_EQ(h->biSize, 40u);
        EXPECT_EQ(h->biWidth, r.width);
        EXPECT_EQ(h->biHeight, 3);
        EXPECT_EQ(h->biPlanes, 1);
        EXPECT_EQ(h->biBitCount, r.bpp);
        EXPECT_EQ(h->biCompression, 0u);
        EXPECT_EQ(h->biSizeImage, r.stride * 3);
        EXPECT_EQ(h->biClrUsed, unsigned(r.colors));
        EXPECT_EQ(img.GetBits(), img.GetDib() + 40 + 4 * r.colors);
        EXPECT_EQ(img.GetDibSize(), 40 + 4 * r.colors + r.stride * 3);
        if (r.colors)
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(img.GetPalette()), img.GetDib() + 40);
        else
            EXPECT_EQ(img.GetPalette(), nullptr);
    }
}

TEST(CDibImageCreate, RefusesEmptyOrOversizedBitmaps)
{
    const struct {
        int w, h, bpp;
    } rows[] = {
        {0, 5, 8},         {5, 0, 8},       {-1, 5, 8},      {5, -3, 24},
        {16385, 1, 8},     {1, 16385, 8},   {16384, 16384, 24}, // 768 MiB, over the per-image cap
        {12000, 12000, 24},
    };
    for (const auto& r : rows) {
        CDibImage img;
        ASSERT_TRUE(img.Create(4, 4, 8));
        EXPECT_FALSE(img.Create(r.w, r.h, r.bpp)) << r.w << " x " << r.h << " x " << r.bpp;
        EXPECT_FALSE(img.IsValid());
        EXPECT_EQ(img.GetWidth(), 0);
        EXPECT_EQ(ColorOf(img.GetPixelColor(0, 0)), (Rgb{0, 0, 0}));
    }
    CDibImage wide;
    EXPECT_TRUE(wide.Create(16384, 2, 24)); // the limit itself is allowed
}

TEST(CDibImagePixels, IndexBitsAndNibblesFollowTheDibLayout)
{
    CDibImage one;
    ASSERT_TRUE(one.Create(10, 2, 1));
    one.GetRow(1)[0] = 0b10000001; // x = 0 is the most significant bit
    one.GetRow(1)[1] = 0b01000000; // x = 9
    const int expectOne[10] = {1, 0, 0, 0, 0, 0, 0, 1, 0, 1};
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(one.GetPixelIndex(x, 1), expectOne[x]) << "x " << x;
        EXPECT_EQ(one.GetPixelIndex(x, 0), 0) << "x " << x;
    }

    CDibImage four;
    ASSERT_TRUE(four.Create(3, 1, 4));
    four.GetRow(0)[0] = 0xA5; // even x: high nibble
    four.GetRow(0)[1] = 0xC0;
    EXPECT_EQ(four.GetPixelIndex(0, 0), 0xA);
    EXPECT_EQ(four.GetPixelIndex(1, 0), 0x5);
    EXPECT_EQ(four.GetPixelIndex(2, 0), 0xC);

    four.SetPaletteColor(0xC, 1, 2, 3);
    EXPECT_EQ(ColorOf(four.GetPixelColor(2, 0)), (Rgb{1, 2, 3}));
    EXPECT_EQ(ColorOf(four.GetPaletteColor(16)), (Rgb{0, 0, 0}));
    EXPECT_EQ(ColorOf(four.GetPaletteColor(-1)), (Rgb{0, 0, 0}));
}

TEST(CDibImagePixels, OutsideTheImageReadsTheTransparentColourElseBlack)
{
    CDibImage img;
    ASSERT_TRUE(img.Create(4, 3, 8));
    img.SetPaletteColor(0, 9, 9, 9);
    img.SetPaletteColor(2, 10, 20, 30);
    const int outside[][2] = {{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {-100000, 5}};
    for (const auto& p : outside) {
        img.SetTransIndex(-1);
        EXPECT_EQ(ColorOf(img.GetPixelColor(p[0], p[1])), (Rgb{0, 0, 0})) << p[0] << "," << p[1];
        img.SetTransIndex(2);
        EXPECT_EQ(ColorOf(img.GetPixelColor(p[0], p[1])), (Rgb{10, 20, 30})) << p[0] << "," << p[1];
    }
    EXPECT_EQ(ColorOf(img.GetPixelColor(0, 0)), (Rgb{9, 9, 9}));
    EXPECT_EQ(img.GetPixelColor(0, 0).rgbReserved, 0);

    CDibImage none;
    EXPECT_EQ(ColorOf(none.GetPixelColor(0, 0)), (Rgb{0, 0, 0}));
    EXPECT_EQ(none.GetPixelIndex(0, 0), 0);
}

TEST(CDibImageTransparency, SetTransColorTakesTheFirstMatchIgnoringReserved)
{
    CDibImage img;
    ASSERT_TRUE(img.Create(2, 2, 4));
    img.SetPaletteColor(3, 200, 100, 50);
    img.SetPaletteColor(7, 200, 100, 50);
    img.GetPalette()[3].rgbReserved = 0xEE;

    EXPECT_FALSE(img.SetTransColor(MakeColorref(1, 2, 3)));
    EXPECT_EQ(img.GetTransIndex(), -1);
    EXPECT_TRUE(img.SetTransColor(MakeColorref(200, 100, 50)));
    EXPECT_EQ(img.GetTransIndex(), 3);
    EXPECT_FALSE(img.SetTransColor(MakeColorref(50, 100, 200))) << "COLORREF has red in the low byte";
    EXPECT_EQ(img.GetTransIndex(), 3);

    CDibImage rgb;
    ASSERT_TRUE(rgb.Create(2, 2, 24));
    EXPECT_FALSE(rgb.SetTransColor(MakeColorref(0, 0, 0)));
    EXPECT_EQ(rgb.GetTransIndex(), -1);
}

// ---- loading ----

class LogoFileTest : public ::testing::Test {
protected:
    std::unique_ptr<CDibImage> LoadBytes(const std::string& name, const Bytes& bytes)
    {
        WriteFile(dir.file(name), bytes);
        return std::unique_ptr<CDibImage>(LoadLogoImage(dir.file(name)));
    }
    TempDir dir;
};

struct DecodeCase {
    std::string name;
    std::string ext;
    std::function<Bytes()> make;
    int width, height, bpp, colors;
    std::function<Rgb(int x, int yTop)> expect;
    int tolerance = 0;
    int transIndex = -1;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<DecodeCase> DecodeCases()
{
    std::vector<DecodeCase> cases;
    auto pal = [](int colors) { return [colors](int x, int y) { return PaletteEntry(IndexAt(x, y, colors)); }; };

    // BMP: every depth, both headers, with and without the file header.
    struct BmpRow {
        const char* name;
        BmpOptions o;
        int bpp, colors;
    };
    const BmpRow bmps[] = {
        {"bmp1", {.bpp = 1}, 1, 2},
        {"bmp4", {.bpp = 4}, 4, 16},
        {"bmp8", {.bpp = 8}, 8, 256},
        {"bmp24", {.bpp = 24}, 24, 0},
        {"bmp32to24", {.bpp = 32}, 24, 0},
        {"bmp8_bare_dib", {.bpp = 8, .fileHeader = false}, 8, 256},
        {"bmp24_bare_dib", {.bpp = 24, .fileHeader = false}, 24, 0},
        {"bmp4_core", {.bpp = 4, .core = true}, 4, 16},
        {"bmp8_core_bare", {.bpp = 8, .fileHeader = false, .core = true}, 8, 256},
        {"bmp8_short_palette", {.bpp = 8, .colorsUsed = 20}, 8, 256},
        {"bmp8_short_palette_bare", {.bpp = 8, .fileHeader = false, .colorsUsed = 20}, 8, 256},
        {"bmp8_v5_header", {.bpp = 8, .infoSize = 124}, 8, 256},
        {"bmp4_top_down", {.bpp = 4, .topDown = true}, 4, 16},
        {"bmp24_top_down", {.bpp = 24, .topDown = true}, 24, 0},
    };
    for (const BmpRow& b : bmps) {
        const BmpOptions o = b.o;
        const int used = o.colorsUsed;
        std::function<Rgb(int, int)> expect = b.bpp == 24 ? std::function<Rgb(int, int)>(TrueColorAt) : pal(used ? used : b.colors);
        cases.push_back({b.name, "bmp", [o] { return MakeBmp(7, 5, o); }, 7, 5, b.bpp, b.colors, expect});
    }

    // GIF: both versions, local table, interlacing, transparency.
    struct GifRow {
        const char* name;
        GifOptions o;
        int w, h;
    };
    const GifRow gifs[] = {
        {"gif89a", {}, 7, 5},
        {"gif87a", {.version = "87a", .colors = 2}, 9, 4},
        {"gif_256_colours", {.colors = 256}, 40, 9},
        {"gif_local_table", {.colors = 8, .localTable = true}, 6, 3},
        {"gif_interlaced", {.colors = 16, .interlaced = true}, 5, 19},
        {"gif_transparent_5", {.colors = 16, .transIndex = 5}, 6, 4},
        {"gif_transparency_of_second_image", {.colors = 16, .transIndex = 5, .transAfterImage = true}, 6, 4},
    };
    for (const GifRow& g : gifs) {
        const GifOptions o = g.o;
        const int w = g.w, h = g.h;
        DecodeCase c{g.name, "gif", [o, w, h] { return MakeGif(w, h, o); }, w, h, 8, 256, pal(o.colors)};
        c.transIndex = o.transAfterImage ? -1 : o.transIndex;
        cases.push_back(c);
    }

    // JPEG: colour and grey, baseline and progressive.
    for (int comps : {1, 3}) {
        for (bool progressive : {false, true}) {
            const int w = 48, h = 32;
            cases.push_back({std::string(comps == 1 ? "jpeg_grey" : "jpeg_colour") + (progressive ? "_progressive" : ""),
                             "jpg", [=] { return MakeJpeg(w, h, comps, progressive); }, w, h, comps == 1 ? 8 : 24,
                             comps == 1 ? 256 : 0, [comps](int x, int y) { return JpegColorAt(x, y, comps); }, 6});
        }
    }

    // PNG: every colour type and depth, tRNS, interlacing.
    struct PngRow {
        const char* name;
        PngOptions o;
        int bpp, colors, tolerance;
    };
    const PngRow pngs[] = {
        {"png_palette1", {.colorType = PNG_COLOR_TYPE_PALETTE, .depth = 1}, 8, 256, 0},
        {"png_palette2", {.colorType = PNG_COLOR_TYPE_PALETTE, .depth = 2}, 8, 256, 0},
        {"png_palette4", {.colorType = PNG_COLOR_TYPE_PALETTE, .depth = 4}, 8, 256, 0},
        {"png_palette8", {.colorType = PNG_COLOR_TYPE_PALETTE, .depth = 8}, 8, 256, 0},
        {"png_palette4_trns", {.colorType = PNG_COLOR_TYPE_PALETTE, .depth = 4, .trns = true}, 8, 256, 0},
        {"png_palette8_interlaced", {.colorType = PNG_COLOR_TYPE_PALETTE, .depth = 8, .interlaced = true}, 8, 256, 0},
        {"png_grey1", {.colorType = PNG_COLOR_TYPE_GRAY, .depth = 1}, 8, 256, 0},
        {"png_grey2", {.colorType = PNG_COLOR_TYPE_GRAY, .depth = 2}, 8, 256, 0},
        {"png_grey4", {.colorType = PNG_COLOR_TYPE_GRAY, .depth = 4}, 8, 256, 0},
        {"png_grey8", {.colorType = PNG_COLOR_TYPE_GRAY, .depth = 8}, 8, 256, 0},
        {"png_grey16", {.colorType = PNG_COLOR_TYPE_GRAY, .depth = 16}, 8, 256, 0},
        {"png_grey8_trns", {.colorType = PNG_COLOR_TYPE_GRAY, .depth = 8, .trns = true}, 24, 0, 0},
        {"png_grey2_trns", {.colorType = PNG_COLOR_TYPE_GRAY, .depth = 2, .trns = true}, 24, 0, 0},
        {"png_grey_alpha8", {.colorType = PNG_COLOR_TYPE_GRAY_ALPHA, .depth = 8}, 24, 0, 0},
        {"png_grey_alpha16", {.colorType = PNG_COLOR_TYPE_GRAY_ALPHA, .depth = 16}, 24, 0, 1},
        {"png_rgb8", {.colorType = PNG_COLOR_TYPE_RGB, .depth = 8}, 24, 0, 0},
        {"png_rgb16", {.colorType = PNG_COLOR_TYPE_RGB, .depth = 16}, 24, 0, 0},
        {"png_rgb8_trns", {.colorType = PNG_COLOR_TYPE_RGB, .depth = 8, .trns = true}, 24, 0, 0},
        {"png_rgb8_interlaced", {.colorType = PNG_COLOR_TYPE_RGB, .depth = 8, .interlaced = true}, 24, 0, 0},
        {"png_rgba8", {.colorType = PNG_COLOR_TYPE_RGBA, .depth = 8}, 24, 0, 0},
        {"png_rgba16", {.colorType = PNG_COLOR_TYPE_RGBA, .depth = 16}, 24, 0, 1},
        {"png_rgba8_interlaced", {.colorType = PNG_COLOR_TYPE_RGBA, .depth = 8, .interlaced = true}, 24, 0, 0},
        {"png_rgba8_fully_transparent", {.colorType = PNG_COLOR_TYPE_RGBA, .depth = 8, .transparentOnly = true}, 24, 0, 0},
    };
    for (const PngRow& p : pngs) {
        const PngOptions o = p.o;
        cases.push_back({p.name, "png", [o] { return MakePng(11, 9, o); }, 11, 9, p.bpp, p.colors,
                         [o](int x, int y) { return ExpectedPng(x, y, o); }, p.tolerance});
    }
    return cases;
}

class DecodeTest : public LogoFileTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTest, EveryPixelReadsAsInTheFile)
{
    const DecodeCase& c = GetParam();
    auto img = LoadBytes("logo." + c.ext, c.make());
    ASSERT_TRUE(img) << LastDecodeError();
    EXPECT_EQ(img->GetWidth(), c.width);
    EXPECT_EQ(img->GetHeight(), c.height);
    EXPECT_EQ(img->GetBpp(), c.bpp);
    EXPECT_EQ(img->GetPaletteSize(), c.colors);
    EXPECT_EQ(img->GetTransIndex(), c.transIndex);
    int bad = 0;
    for (int yTop = 0; yTop < c.height; ++yTop) {
        for (int x = 0; x < c.width; ++x) {
            const Rgb got = ColorOf(img->GetPixelColor(x, c.height - 1 - yTop));
            const Rgb want = c.expect(x, yTop);
            if (!Near(got, want, c.tolerance) && ++bad <= 5)
                ADD_FAILURE() << "pixel (" << x << ", top " << yTop << "): got " << got << ", want " << want;
        }
    }
    EXPECT_EQ(bad, 0);
}

// Cutting a file anywhere must give no image, or the very same image (a
// GIF or PNG may lose only what follows its pixel data).
TEST_P(DecodeTest, EveryTruncationFailsOrGivesTheSameImage)
{
    const DecodeCase& c = GetParam();
    const Bytes full = c.make();
    CDibImage whole;
    ASSERT_TRUE(whole.LoadFromMemory(full.data(), full.size(), LoadFormatOf(c.ext)));
    for (size_t n = 0; n < full.size(); ++n) {
        CDibImage cut;
        if (!cut.LoadFromMemory(full.data(), n, LoadFormatOf(c.ext)))
            continue;
        ASSERT_EQ(cut.GetDibSize(), whole.GetDibSize()) << "prefix " << n;
        ASSERT_EQ(std::memcmp(cut.GetDib(), whole.GetDib(), whole.GetDibSize()), 0) << "prefix " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeTest, ::testing::ValuesIn(DecodeCases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
