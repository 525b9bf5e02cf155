/*
 * Checks a bitmap class and its BMP, GIF, PNG and JPEG decoders against pictures whose pixels are
 * known in advance. The first tests drive CDibImage directly; the later ones build file bytes in
 * memory and load them, either through a temporary file and LoadLogoImage or straight through
 * LoadFromMemory. DecodeCases is the shared table: it feeds the pixel test, the truncation test
 * and the writer of the seed corpus, so a new row reaches all three. Expected pictures count rows
 * from the top while CDibImage counts from the bottom, so comparisons flip y. The last tests cover
 * files that must be refused and long LZW streams.
 */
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
#include <sys/stat.h>
#include <zlib.h>

namespace logofix {
// The channels are cast to int because a uint8_t would be streamed as a character. The operator
// sits in the namespace of Rgb so that gtest finds it by argument-dependent lookup when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const Rgb& c)
{
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}
} // namespace logofix

using namespace logofix;
namespace fs = std::filesystem;

namespace {

// Maps the extension of a DecodeCase to the format that LoadFromMemory takes. Whatever is not bmp,
// gif or png counts as JPEG, so a case with a new extension needs its own branch here.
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

// Drops rgbReserved, so colour comparisons in these tests never depend on that byte; a test that
// cares about it must read the RGBQUAD itself.
Rgb ColorOf(const RGBQUAD& q)
{
    return Rgb{q.rgbRed, q.rgbGreen, q.rgbBlue};
}

// Compares channel by channel with an inclusive bound, so a tolerance of 0 means equality. The
// uint8_t operands are promoted to int before the subtraction, so 3 - 5 gives -2 and not 254.
bool Near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// ---- the bitmap itself ----

struct CreateRow {
    // bitsIn is the depth asked for; bpp, colors and stride are what Create must make of it.
    int bitsIn, width;
    int bpp, colors;
    size_t stride;
};

TEST(CDibImageCreate, RoundsTheDepthAndPacksTheBlock)
{
    // Depths round up to 1, 4, 8 or 24, with 32 coming down to 24, and rows are padded to a
    // multiple of 4 bytes. Width 33 at 1 bit needs 5 bytes and takes 8; width 5 at 16 bits becomes
    // 24-bit, needs 15 bytes and takes 16.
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

        // Header, palette and pixels must lie in one block in that order. For width 5 at 8 bits
        // the pixels start at 40 + 4 * 256 = 1064, and the block is 1064 + 3 * 8 = 1088 bytes
        // long.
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
    // The last row has both sides within 16384, so only its size can refuse it: 36000 bytes per
    // row times 12000 rows is 432,000,000 bytes.
    const struct {
        int w, h, bpp;
    } rows[] = {
        {0, 5, 8},         {5, 0, 8},       {-1, 5, 8},      {5, -3, 24},
        {16385, 1, 8},     {1, 16385, 8},   {16384, 16384, 24}, // 768 MiB, over the per-image cap
        {12000, 12000, 24},
    };
    for (const auto& r : rows) {
        CDibImage img;
        // Starting from a valid bitmap shows that a refused Create also gives up the earlier one:
        // the image ends up invalid with width 0. A failed LoadFromMemory behaves differently and
        // keeps the old image, as the HostileFiles test checks.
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
    // Row 1 is the upper of the two rows. Width 10 spills into a second byte, so x = 9 is bit 6 of
    // that byte.
    one.GetRow(1)[0] = 0b10000001; // x = 0 is the most significant bit
    one.GetRow(1)[1] = 0b01000000; // x = 9
    const int expectOne[10] = {1, 0, 0, 0, 0, 0, 0, 1, 0, 1};
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(one.GetPixelIndex(x, 1), expectOne[x]) << "x " << x;
        // Row 0 is not written by the test, so this also requires Create to hand out zeroed
        // pixels.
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
    // A 4-bit palette ends at entry 15, so 16 is the first index past it. Both bad indices must
    // give black instead of reading beyond the palette.
    EXPECT_EQ(ColorOf(four.GetPaletteColor(16)), (Rgb{0, 0, 0}));
    EXPECT_EQ(ColorOf(four.GetPaletteColor(-1)), (Rgb{0, 0, 0}));
}

TEST(CDibImagePixels, OutsideTheImageReadsTheTransparentColourElseBlack)
{
    CDibImage img;
    ASSERT_TRUE(img.Create(4, 3, 8));
    // Entry 0 is deliberately not black: a lookup that fell back to index 0 outside the image
    // would return (9, 9, 9) and fail the checks below.
    img.SetPaletteColor(0, 9, 9, 9);
    img.SetPaletteColor(2, 10, 20, 30);
    // One point just past each edge, then one far away. With height 3 and width 4, y = 3 and x = 4
    // are the first coordinates outside.
    const int outside[][2] = {{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {-100000, 5}};
    for (const auto& p : outside) {
        img.SetTransIndex(-1);
        EXPECT_EQ(ColorOf(img.GetPixelColor(p[0], p[1])), (Rgb{0, 0, 0})) << p[0] << "," << p[1];
        img.SetTransIndex(2);
        EXPECT_EQ(ColorOf(img.GetPixelColor(p[0], p[1])), (Rgb{10, 20, 30})) << p[0] << "," << p[1];
    }
    EXPECT_EQ(ColorOf(img.GetPixelColor(0, 0)), (Rgb{9, 9, 9}));
    EXPECT_EQ(img.GetPixelColor(0, 0).rgbReserved, 0);

    // An image without a bitmap has only outside pixels and no palette, so both getters must cope
    // without any storage behind them.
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
    // Entries 3 and 7 now differ only in the reserved byte. A comparison of whole RGBQUADs would
    // pass over 3 and settle on 7.
    img.GetPalette()[3].rgbReserved = 0xEE;

    EXPECT_FALSE(img.SetTransColor(MakeColorref(1, 2, 3)));
    EXPECT_EQ(img.GetTransIndex(), -1);
    EXPECT_TRUE(img.SetTransColor(MakeColorref(200, 100, 50)));
    EXPECT_EQ(img.GetTransIndex(), 3);
    // The arguments are the wanted colour with red and blue exchanged, which must not match. The
    // failed call must also leave the index found earlier, 3, in place.
    EXPECT_FALSE(img.SetTransColor(MakeColorref(50, 100, 200))) << "COLORREF has red in the low byte";
    EXPECT_EQ(img.GetTransIndex(), 3);

    CDibImage rgb;
    ASSERT_TRUE(rgb.Create(2, 2, 24));
    // Pixels of a 24-bit image have no palette index, so even black, the colour of a new image's
    // pixels, cannot be made transparent this way.
    EXPECT_FALSE(rgb.SetTransColor(MakeColorref(0, 0, 0)));
    EXPECT_EQ(rgb.GetTransIndex(), -1);
}

// ---- loading ----

class LogoFileTest : public ::testing::Test {
protected:
    // Goes the whole way through the file system, so the extension in the name picks the decoder.
    // The caller owns the result, which is null if the load failed; tests must assert on it before
    // use.
    std::unique_ptr<CDibImage> LoadBytes(const std::string& name, const Bytes& bytes)
    {
        WriteFile(dir.file(name), bytes);
        return std::unique_ptr<CDibImage>(LoadLogoImage(dir.file(name)));
    }
    TempDir dir;
};

// One picture in one file variant. make builds the file bytes anew at each call, and expect gives
// the colour that a pixel must read as, with y counted from the top.
struct DecodeCase {
    std::string name;
    std::string ext;
    std::function<Bytes()> make;
    // These describe the image after loading, not the file: a 32-bit BMP is listed with bpp 24,
    // and a 1-bit PNG with bpp 8 and 256 colours.
    int width, height, bpp, colors;
    std::function<Rgb(int x, int yTop)> expect;
    int tolerance = 0;
    // -1 means that the loaded image has no transparent index, which is also what the PNG variants
    // with tRNS or alpha must report.
    int transIndex = -1;
};

// gtest calls this to print the parameter of a failing test; without it the struct would be shown
// as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each name becomes both a gtest parameter name and a file name in the seed corpus. Names must
// therefore be unique and consist of letters, digits and underscores.
std::vector<DecodeCase> DecodeCases()
{
    std::vector<DecodeCase> cases;
    // The inner lambda copies colors, because it is stored in a DecodeCase and called long after
    // this function has returned.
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
        // Copied so that the maker can capture it by value; the rows are gone by the time the
        // tests run.
        const BmpOptions o = b.o;
        const int used = o.colorsUsed;
        // With a short palette the picture is drawn from the entries that exist: 20 for colorsUsed
        // = 20, although the loaded image still reports 256. With 0 the full count of the depth is
        // used.
        std::function<Rgb(int, int)> expect = b.bpp == 24 ? std::function<Rgb(int, int)>(TrueColorAt) : pal(used ? used : b.colors);
        cases.push_back({b.name, "bmp", [o] { return MakeBmp(7, 5, o); }, 7, 5, b.bpp, b.colors, expect});
    }

    // GIF: both versions, local table, interlacing, transparency.
    struct GifRow {
        const char* name;
        GifOptions o;
        int w, h;
    };
    // The 19 rows of the interlaced image give each of the four GIF passes something to do: 3, 2,
    // 5 and 9 rows. Width 5 and the other sizes that are no multiple of 4 also exercise row
    // padding.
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
        // A GIF loads as 8 bits with 256 palette entries whatever its table size, while the
        // picture uses only the first o.colors of them.
        DecodeCase c{g.name, "gif", [o, w, h] { return MakeGif(w, h, o); }, w, h, 8, 256, pal(o.colors)};
        // A control extension applies to the image that follows it. When it stands before the
        // second image, the first one, which is what gets loaded, must stay without a transparent
        // index.
        c.transIndex = o.transAfterImage ? -1 : o.transIndex;
        cases.push_back(c);
    }

    // JPEG: colour and grey, baseline and progressive.
    for (int comps : {1, 3}) {
        for (bool progressive : {false, true}) {
            // Both sides are multiples of 16, so the picture consists of whole uniform blocks and
            // no edge cuts through one. The tolerance of 6 per channel below allows for the lossy
            // coding.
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
    // Grey with tRNS or alpha is expected at 24 bits, since blending over a coloured background
    // gives colours that are not grey; a palette with tRNS stays at 8. The 16-bit alpha variants
    // may be off by 1 from rounding. At 11 x 9 all seven Adam7 passes hold pixels, and depths
    // below 8 end their rows in a partly filled byte.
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

// LogoFileTest already derives from testing::Test, so only WithParamInterface is added;
// TestWithParam would bring in Test a second time.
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
            // Flips the row: with height 5, the top row yTop = 0 is y = 4 in the image.
            const Rgb got = ColorOf(img->GetPixelColor(x, c.height - 1 - yTop));
            const Rgb want = c.expect(x, yTop);
            // bad counts each mismatch, but only the first five are printed, so a wholly wrong
            // picture does not flood the log. The && keeps the counter still for pixels that
            // match.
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
    // The untouched file must load first, as its DIB is the reference for every prefix.
    ASSERT_TRUE(whole.LoadFromMemory(full.data(), full.size(), LoadFormatOf(c.ext)));
    // Runs from the empty prefix up to one byte short of the whole file. Each length is decoded
    // afresh, so the fixtures need to stay small.
    for (size_t n = 0; n < full.size(); ++n) {
        CDibImage cut;
        if (!cut.LoadFromMemory(full.data(), n, LoadFormatOf(c.ext)))
            continue;
        // The sizes must agree before the memcmp, which reads whole.GetDibSize() bytes from both
        // blocks.
        ASSERT_EQ(cut.GetDibSize(), whole.GetDibSize()) << "prefix " << n;
        // Compares the entire block, so the header, unused palette entries and row padding must be
        // reproducible too, not only the visible pixels.
        ASSERT_EQ(std::memcmp(cut.GetDib(), whole.GetDib(), whole.GetDibSize()), 0) << "prefix " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeTest, ::testing::ValuesIn(DecodeCases()),
                         [](const auto& info) { return info.param.name; });

// The seed corpus of the fuzzers: one small file of every variant above.
// Run by hand (--gtest_also_run_disabled_tests) after adding a variant.
TEST(SeedCorpus, DISABLED_Write)
{
    for (const DecodeCase& c : DecodeCases()) {
        // The folders are named after the formats, as the FuzzCorpus test expects them, so jpg
        // files go into jpeg.
        const std::string folder = c.ext == "jpg" ? "jpeg" : c.ext;
        WriteFile(std::string(LOGO_TEST_DIR) + "/corpus/" + folder + "/" + c.name + "." + c.ext, c.make());
    }
}

// Files written by another encoder, so that a mistake shared by our fixture
// writers and our decoders cannot hide.
TEST(ForeignFiles, ReadAsTheirEncoderWroteThem)
{
    // The eight colours are all different, so exchanged rows, columns or colour channels change at
    // least one comparison. The image is two rows high: y = 1 is the top one.
    const Rgb top[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    const Rgb bottom[4] = {{0, 0, 0}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
    const struct {
        const char* file;
        int bpp;
    } rows[] = {
        {"gif/im6_4x2.gif", 8},
        {"bmp/im6_4x2_pal.bmp", 4},
        {"bmp/im6_4x2_bmp3_24.bmp", 24},
        {"png/im6_4x2.png", 8},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        std::unique_ptr<CDibImage> img(LoadLogoImage(std::string(LOGO_TEST_DIR) + "/corpus/" + r.file));
        ASSERT_TRUE(img) << LastDecodeError();
        ASSERT_EQ(img->GetWidth(), 4);
        ASSERT_EQ(img->GetHeight(), 2);
        EXPECT_EQ(img->GetBpp(), r.bpp);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(ColorOf(img->GetPixelColor(x, 1)), top[x]) << "x " << x;
            EXPECT_EQ(ColorOf(img->GetPixelColor(x, 0)), bottom[x]) << "x " << x;
        }
    }
    std::unique_ptr<CDibImage> jpeg(LoadLogoImage(std::string(LOGO_TEST_DIR) + "/corpus/jpeg/im6_16x16.jpg"));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->GetBpp(), 24);
    EXPECT_TRUE(Near(ColorOf(jpeg->GetPixelColor(7, 7)), Rgb{200, 40, 30}, 4));
}

// Every checked-in seed and every input that once crashed a fuzzer: seeds
// must load, crashers must simply come back (under the sanitizers in CI).
TEST(FuzzCorpus, SeedsLoadAndCrashersComeBack)
{
    // The folder decides the format here and the file's extension is ignored, so crashers can keep
    // whatever name they were saved under.
    const struct {
        const char* folder;
        CDibImage::Format format;
    } formats[] = {{"bmp", CDibImage::Format::Bmp},
                   {"gif", CDibImage::Format::Gif},
                   {"jpeg", CDibImage::Format::Jpeg},
                   {"png", CDibImage::Format::Png}};
    int seeds = 0;
    for (const auto& f : formats) {
        for (const char* kind : {"corpus", "crashers"}) {
            const fs::path dir = fs::path(LOGO_TEST_DIR) / kind / f.folder;
            // A folder may be absent, for instance when a format has no crashers. The seed count
            // at the end keeps this skip from hiding a missing corpus.
            if (!fs::is_directory(dir))
                continue;
            for (const auto& entry : fs::directory_iterator(dir)) {
                if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.')
                    continue;
                const Bytes bytes = ReadFile(entry.path().string());
                CDibImage img;
                const bool ok = img.LoadFromMemory(bytes.data(), bytes.size(), f.format);
                // Only seeds have to load. For crashers the result is ignored, since reaching this
                // line is the whole test.
                if (std::string(kind) == "corpus") {
                    EXPECT_TRUE(ok) << entry.path() << ": " << LastDecodeError();
                    ++seeds;
                }
            }
        }
    }
    // Without this floor the test would pass on an empty or misplaced corpus. DISABLED_Write alone
    // produces 48 files, one for each decode case.
    EXPECT_GE(seeds, 40);
}

TEST_F(LogoFileTest, TheExtensionAfterTheLastDotChoosesTheDecoder)
{
    const Bytes png = MakePng(3, 2, {.colorType = PNG_COLOR_TYPE_RGB});
    const Bytes jpeg = MakeJpeg(8, 8, 1, false);
    const Bytes gif = MakeGif(3, 2, {});
    // The dot in my.pictures belongs to the folder, so the file inside has no extension. It holds
    // a valid PNG, which leaves the name as the only reason to refuse it.
    fs::create_directories(dir.file("my.pictures"));
    fs::create_directories(dir.file("folder.png"));
    WriteFile(dir.file("my.pictures/logo"), png);
    // An ordinary blocking open of a FIFO for reading waits until a writer appears. A loader that
    // tried that would hang this test, so pipe.gif has to be turned down as something other than a
    // regular file.
    mkfifo(dir.file("pipe.gif").c_str(), 0600);
    const struct {
        std::string name;
        const Bytes* content; // null: nothing written under that name
        bool loads;
    } rows[] = {
        {"Brand.PNG", &png, true},
        {"logo.JpEg", &jpeg, true},
        {"logo.jpg", &jpeg, true},
        {"a.b.gif", &gif, true},
        {"logo.gif.png", &png, true},
        {"logo.png", &gif, false},  // the extension decides, not the content
        {"logo.tif", &png, false},
        {"logo.", &png, false},
        {"logo", &png, false},
        {"my.pictures/logo", nullptr, false},
        {"missing.png", nullptr, false},
        {"folder.png", nullptr, false},
        {"pipe.gif", nullptr, false},
    };
    for (const auto& r : rows) {
        // Rows without content name something prepared above, or nothing at all in the case of
        // missing.png.
        if (r.content)
            WriteFile(dir.file(r.name), *r.content);
        std::unique_ptr<CDibImage> img(LoadLogoImage(dir.file(r.name)));
        EXPECT_EQ(img != nullptr, r.loads) << r.name;
    }
    EXPECT_EQ(LoadLogoImage(""), nullptr);
}

TEST_F(LogoFileTest, MakeTransFromTopLeftHonoursAnExistingIndexAndOnlyPalettes)
{
    // A GIF with its own transparent index 5 keeps it.
    auto gif = LoadBytes("t.gif", MakeGif(6, 4, {.colors = 16, .transIndex = 5}));
    ASSERT_TRUE(gif);
    MakeTransFromTopLeft(gif.get());
    EXPECT_EQ(gif->GetTransIndex(), 5);

    // A paletted logo whose top-left colour sits at indices 3 and 7.
    BmpOptions o{.bpp = 8};
    Bytes bmp = MakeBmp(4, 3, o);
    // The file header takes 14 bytes and the info header 40, so the palette starts at 54 and each
    // entry has 4 bytes.
    const size_t palette = 14 + 40;
    // Makes entry 7 (offset 82) a copy of entry 3 (offset 66), so that one colour has two indices.
    std::memcpy(&bmp[palette + 7 * 4], &bmp[palette + 3 * 4], 4);
    const size_t bits = palette + 256 * 4;
    // Rows are 4 bytes wide here and the top one of the three is stored last, hence offset 1078 +
    // 2 * 4 = 1086.
    bmp[bits + 2 * 4 + 0] = 7; // top row, x = 0 (rows are stored bottom-up)
    auto pal = LoadBytes("t.bmp", bmp);
    ASSERT_TRUE(pal);
    // Confirms the setup: the corner pixel really uses 7. The index 3 expected afterwards then
    // shows that the corner's colour is looked up from the start of the palette, not that its
    // index is taken over.
    ASSERT_EQ(pal->GetPixelIndex(0, 2), 7);
    MakeTransFromTopLeft(pal.get());
    EXPECT_EQ(pal->GetTransIndex(), 3);

    // 24-bit logos stay opaque.
    const std::pair<std::string, Bytes> opaque[] = {
        {"t.jpg", MakeJpeg(16, 16, 3, false)},
        {"t.png", MakePng(3, 3, {.colorType = PNG_COLOR_TYPE_RGB})},
        {"t24.bmp", MakeBmp(3, 3, {.bpp = 24})},
    };
    for (const auto& [name, bytes] : opaque) {
        auto img = LoadBytes(name, bytes);
        ASSERT_TRUE(img) << name;
        MakeTransFromTopLeft(img.get());
        EXPECT_EQ(img->GetTransIndex(), -1) << name;
    }
    // A null image must be tolerated; the call only has to return.
    MakeTransFromTopLeft(nullptr);
}

TEST_F(LogoFileTest, OutsidePixelsOfATransparentGifReadAsItsTransparentColour)
{
    auto gif = LoadBytes("t.gif", MakeGif(6, 4, {.colors = 16, .transIndex = 2}));
    ASSERT_TRUE(gif);
    EXPECT_EQ(ColorOf(gif->GetPixelColor(-1, 0)), PaletteEntry(2));
    // Clearing the index shows that the colour outside came from the transparent entry and not
    // from a pixel near the edge.
    gif->SetTransIndex(-1);
    EXPECT_EQ(ColorOf(gif->GetPixelColor(-1, 0)), (Rgb{0, 0, 0}));
}

TEST_F(LogoFileTest, AFullyTransparentRgbaPngShowsTheBackgroundColour)
{
    // At alpha 0 nothing of the stored colour may remain, so the background is expected exactly,
    // without a tolerance.
    auto img = LoadBytes("clear.png", MakePng(3, 2, {.colorType = PNG_COLOR_TYPE_RGBA, .transparentOnly = true}));
    ASSERT_TRUE(img);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(ColorOf(img->GetPixelColor(x, y)), (Rgb{31, 127, 255}));
}

// ---- hostile and unsupported files ----

void PutBE32(Bytes& b, size_t at, uint32_t v)
{
    // PNG stores its numbers with the most significant byte first. The index is not checked here,
    // so at + 3 must lie inside b.
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

// Rewrites the PNG's IHDR size with a correct CRC, so that the size itself
// is what the decoder must refuse.
Bytes PngWithSize(uint32_t w, uint32_t h)
{
    // The 8-byte signature and the chunk length put the IHDR type at 12, the width at 16, the
    // height at 20 and the CRC at 29. The CRC covers the type and 13 data bytes, 17 in all, and
    // has to be computed after both sizes are written.
    Bytes b = MakePng(2, 2, {.colorType = PNG_COLOR_TYPE_PALETTE, .depth = 8});
    PutBE32(b, 16, w);
    PutBE32(b, 20, h);
    PutBE32(b, 29, uint32_t(crc32(0, &b[12], 17)));
    return b;
}

Bytes JpegWithSize(uint16_t w, uint16_t h)
{
    // A baseline file is needed, because its frame header starts with FF C0 while a progressive
    // one uses FF C2.
    Bytes b = MakeJpeg(16, 16, 3, false);
    for (size_t i = 0; i + 8 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            // After the marker come two length bytes and the precision, then the height and only
            // then the width. JPEG has no checksum over them, so nothing else needs adjusting. A
            // width of 20000 is written as 4E 20.
            b[i + 5] = uint8_t(h >> 8);
            b[i + 6] = uint8_t(h);
            b[i + 7] = uint8_t(w >> 8);
            b[i + 8] = uint8_t(w);
            break;
        }
    }
    return b;
}

Bytes Patched(Bytes b, size_t at, std::initializer_list<uint8_t> bytes)
{
    // b is a copy, so the file shared by several rows stays intact. at() throws when a patch runs
    // past the end, which exposes a wrong offset instead of corrupting memory.
    for (uint8_t v : bytes)
        b.at(at++) = v;
    return b;
}

// Offset of the image descriptor in MakeGif's files (no local table).
size_t GifDescriptorAt(const Bytes& b)
{
    // 13 is the signature plus the screen descriptor. The low three bits of byte 10 give the table
    // size: for 4 colours they hold 1, so 2 << 1 = 4 entries take 12 bytes and the scan starts at
    // 25. It stops at the first 0x2C, so an extension containing that byte ahead of the descriptor
    // would mislead it.
    const size_t afterTable = 13 + 3 * (size_t(2) << (b[10] & 7));
    for (size_t i = afterTable; i < b.size(); ++i)
        if (b[i] == 0x2C)
            return i;
    return 0;
}

struct BadCase {
    const char* name;
    CDibImage::Format format;
    std::function<Bytes()> make;
};

TEST(HostileFiles, AreRefusedAndLeaveTheImageAsItWas)
{
    using F = CDibImage::Format;
    // The rows capture these two files by reference, so they must outlive the loop at the end of
    // the test.
    const Bytes bmp8 = MakeBmp(4, 4, {.bpp = 8});
    const Bytes gif = MakeGif(4, 4, {.colors = 4});
    // BMP patches are little-endian: offset 10 is the start of the pixels, 14 the header size, 18
    // the width and 22 the height, so {0x20, 0x4E, 0, 0} is a width of 20000. Counted from the GIF
    // descriptor, 5 is the width, 7 the height and 10 the LZW minimum code size. A height of
    // INT_MIN matters because a negative height means top-down and this one has no positive
    // counterpart in 32 bits.
    const BadCase rows[] = {
        {"bmp 16-bit", F::Bmp, [] { return MakeBmp(4, 4, {.bpp = 16}); }},
        {"bmp RLE8", F::Bmp, [] { return MakeBmp(4, 4, {.bpp = 8, .compression = 1}); }},
        {"bmp 32-bit bit fields", F::Bmp, [] { return MakeBmp(4, 4, {.bpp = 32, .compression = 3}); }},
        {"bmp unknown header size", F::Bmp, [&] { return Patched(bmp8, 14, {13, 0, 0, 0}); }},
        {"bmp width beyond the limit", F::Bmp, [&] { return Patched(bmp8, 18, {0x20, 0x4E, 0, 0}); }},
        {"bmp 16384 x 16384 claimed by a tiny file", F::Bmp, [&] { return Patched(bmp8, 18, {0, 0x40, 0, 0, 0, 0x40, 0, 0}); }},
        {"bmp height INT_MIN", F::Bmp, [&] { return Patched(bmp8, 22, {0, 0, 0, 0x80}); }},
        {"bmp pixel offset past the end", F::Bmp, [&] { return Patched(bmp8, 10, {0xFF, 0xFF, 0xFF, 0x7F}); }},
        {"bmp pixel offset inside the header", F::Bmp, [&] { return Patched(bmp8, 10, {20, 0, 0, 0}); }},
        {"bmp empty", F::Bmp, [] { return Bytes{}; }},
        {"gif no signature", F::Gif, [&] { return Patched(gif, 0, {'J'}); }},
        {"gif image 65535 x 65535", F::Gif, [&] { return Patched(gif, GifDescriptorAt(gif) + 5, {0xFF, 0xFF, 0xFF, 0xFF}); }},
        {"gif image 16384 x 16384 in a tiny file", F::Gif, [&] { return Patched(gif, GifDescriptorAt(gif) + 5, {0, 0x40, 0, 0x40}); }},
        {"gif image of width 0", F::Gif, [&] { return Patched(gif, GifDescriptorAt(gif) + 5, {0, 0}); }},
        {"gif without colour table", F::Gif, [] {
             // The pixel data is in order: its 3-bit codes are 4 (clear), 0 and 5 (end), exactly
             // one pixel for a 1 x 1 image. Only the absence of both a global and a local table is
             // left as a reason to refuse.
             Bytes b = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
             return b;
         }},
        {"gif LZW code beyond the table", F::Gif, [] {
             // 1 x 2, min code size 2: clear (4), literal 1, then code 7 while only 6 is next.
             Bytes b = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 2, 0, 0x81, 0, 0, 0, 0, 0, 255, 255, 255, 1, 1, 1, 2, 2, 2,
                        0x2C, 0, 0, 0, 0, 1, 0, 2, 0, 0, 2, 2, 0x4C, 0x0F, 0, 0x3B};
             return b;
         }},
        {"gif LZW code size 12", F::Gif, [&] { return Patched(gif, GifDescriptorAt(gif) + 10, {12}); }},
        {"gif trailer before any image", F::Gif, [] {
             return Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 1, 1, 1, 0x3B};
         }},
        {"jpeg CMYK", F::Jpeg, [] { return MakeJpeg(16, 16, 4, false); }},
        {"jpeg 20000 wide", F::Jpeg, [] { return JpegWithSize(20000, 16); }},
        {"jpeg 16000 x 16000 claimed by a tiny file", F::Jpeg, [] { return JpegWithSize(16000, 16000); }},
        {"jpeg garbage", F::Jpeg, [] { return Bytes(100, 0x55); }},
        {"png 20000 wide", F::Png, [] { return PngWithSize(20000, 2); }},
        {"png 16384 x 16384 claimed by a tiny file", F::Png, [] { return PngWithSize(16384, 16384); }},
        {"png zero height", F::Png, [] { return PngWithSize(2, 0); }},
        {"png bad IHDR CRC", F::Png, [] {
             Bytes b = MakePng(2, 2, {});
             // Offset 29 is the first CRC byte; the header fields themselves stay correct.
             b[29] ^= 1;
             return b;
         }},
        {"png palette without PLTE", F::Png, [] {
             Bytes b = MakePng(2, 2, {.colorType = PNG_COLOR_TYPE_PALETTE, .depth = 8});
             for (size_t i = 8; i + 8 < b.size(); ++i)
                 if (std::memcmp(&b[i + 4], "PLTE", 4) == 0) {
                     // A chunk is its data plus 12 bytes for length, type and CRC. Removing all of
                     // it keeps the following chunks properly framed, so the decoder meets a
                     // missing palette and not a broken stream.
                     const size_t len = (size_t(b[i]) << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3]) + 12;
                     b.erase(b.begin() + long(i), b.begin() + long(i + len));
                     break;
                 }
             return b;
         }},
    };
    for (const BadCase& r : rows) {
        CDibImage img;
        // Gives the image a recognisable state, 3 wide, 8 bits and transparent index 1, which must
        // survive each failed load below.
        ASSERT_TRUE(img.Create(3, 2, 8));
        img.SetTransIndex(1);
        const Bytes bytes = r.make();
        // For the empty file the size is 0 and the data pointer may be null, so the decoder has to
        // check the size before it reads.
        EXPECT_FALSE(img.LoadFromMemory(bytes.data(), bytes.size(), r.format)) << r.name;
        EXPECT_FALSE(LastDecodeError().empty()) << r.name;
        EXPECT_EQ(img.GetWidth(), 3) << r.name;
        EXPECT_EQ(img.GetBpp(), 8) << r.name;
        EXPECT_EQ(img.GetTransIndex(), 1) << r.name;
    }
}

TEST(GifLzw, LongStreamsGrowTheCodesAndClearAFullTable)
{
    // A fixed seed makes the noise, and with it any failure, the same on each run.
    uint32_t seed = 12345;
    auto noise = [&seed](int colors) {
        seed = seed * 1103515245u + 12345u;
        // Uses the higher bits because the low bits of such a generator repeat after very short
        // periods; with 2 colours the lowest bit would merely alternate.
        return uint8_t((seed >> 16) % colors);
    };
    const struct {
        const char* name;
        int w, h, colors;
        bool runs;
    } rows[] = {
        {"noise, 16 colours", 301, 40, 16, false}, // fills the 4096-entry table several times
        {"noise, 256 colours", 97, 61, 256, false},
        {"one long run", 200, 150, 2, true},       // every new code is the one being defined
        {"noise, 2 colours", 123, 77, 2, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> px(size_t(r.w) * r.h);
        for (auto& p : px)
            p = r.runs ? 1 : noise(r.colors);
        const Bytes file = MakeGifFromIndices(r.w, r.h, px, r.colors);
        CDibImage img;
        ASSERT_TRUE(img.LoadFromMemory(file.data(), file.size(), CDibImage::Format::Gif)) << LastDecodeError();
        // Palette indices are compared instead of colours, so a wrongly decoded code shows even if
        // two palette entries were alike. Mismatches are only counted, as one bad code can spoil
        // the rest of a long stream.
        int bad = 0;
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x)
                bad += img.GetPixelIndex(x, r.h - 1 - y) != px[size_t(y) * r.w + x];
        EXPECT_EQ(bad, 0);
    }
}

} // namespace
