/*
 * Checks the caption stamped on a picture: its font, its wording, where it lands and whether
 * several scripts draw real glyphs. The pixel tests stamp on an evenly grey TestFrame and let
 * Diff() find what is no longer grey, as counts and a bounding box, so they need no stored
 * pictures. Frames whose rows end in filler bytes also show writes past the end of a row. The font
 * and script tests depend on the fonts installed.
 */
#include "TestFrame.h"

#include "imaging/FrameStamp.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLocale>
#include <clocale>
#include <cstdlib>
#include <string>

namespace {

// Must match the bytes in GreyFrame(), or Diff() would count every pixel as changed.
constexpr uint32_t kGrey = 0x808080;

// What the stamping changed on a grey frame.
struct Changes {
    // count takes in every colour but the grey, so it can exceed black plus white.
    int count = 0, black = 0, white = 0;
    // With nothing changed the box stays inside out, its maxima at −1, so look at count before
    // using it.
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};

Changes Diff(const TestFrame& f)
{
    Changes c;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const uint32_t rgb = f.Rgb(x, y);
            if (rgb == kGrey)
                continue;
            ++c.count;
            c.black += rgb == 0;
            c.white += rgb == 0xFFFFFF;
            c.minX = std::min(c.minX, x), c.maxX = std::max(c.maxX, x);
            c.minY = std::min(c.minY, y), c.maxY = std::max(c.maxY, y);
        }
    return c;
}

TestFrame GreyFrame(int w, int h)
{
    return TestFrame(w, h, 0x80, 0x80, 0x80);
}

// Renders `text` alone at the top of a grey frame.
TestFrame Rendered(const QString& text)
{
    // All renderings share one size, so their buffers can be compared whole. With the top at 5,
    // cell and outline take rows 4 to 21 of the 30.
    TestFrame f = GreyFrame(200, 30);
    imaging::DrawCaptionOnFrame(f.Surface(), text, 5);
    return f;
}

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz)
    {
        // Copied at once, since setenv() may invalidate what getenv() returned. m_had tells an
        // unset TZ from an empty one, so the destructor can unset it again.
        if (const char* old = std::getenv("TZ"))
            m_old = old, m_had = true;
        setenv("TZ", tz, 1);
        // localtime_r() need not look at TZ by itself, so each change is followed by tzset().
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

std::time_t March14At093005()
{
    // Taken as UTC by timegm(), so a test has to set TZ to UTC to see 09:30:05 in the caption.
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 30;
    t.tm_sec = 5;
    return timegm(&t);
}

// Arial is substituted (the build machines have Liberation Sans for it), in
// bold, at the size whose cell is 16 pixels, the same as Qt's for that face.
TEST(CaptionFont, IsBoldWithASixteenPixelCell)
{
    const imaging::CaptionFace face = imaging::CaptionFont();
    EXPECT_EQ(face.family, QStringLiteral("Liberation Sans"));
    EXPECT_TRUE(face.bold);
    EXPECT_EQ(face.Cell(), imaging::kCaptionCellHeight) << "px " << face.pixelSize;

    // Qt builds the face on its own from the reported family and size, so its ascent and descent
    // check those in face.
    QFont qt(face.family);
    qt.setBold(true);
    qt.setPixelSize(face.pixelSize);
    const QFontMetrics m(qt);
    EXPECT_EQ(m.ascent(), face.ascent);
    EXPECT_EQ(m.descent(), face.descent);
    // QFontInfo tells of the font really found, not the one asked for.
    EXPECT_TRUE(QFontInfo(qt).bold());
}

struct TextCase {
    const char* name;
    const char* window;
    const char* applied;
    bool addDate;
    const char* expected;
};

class CaptionText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CaptionText, ComesFromTheWindowElseTheSettings)
{
    const ScopedTimeZone utc("UTC");
    const TextCase& c = GetParam();
    EXPECT_EQ(imaging::CaptionString(QString::fromUtf8(c.window), c.applied, c.addDate, March14At093005()),
              QString::fromUtf8(c.expected));
}

// The setting is used only when the window text is empty. The two blanks before the bracket belong
// to the date, so they stay when the date stands alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptionText,
    ::testing::Values(TextCase{"WindowTextWins", "Gate", "Front door", false, "Gate"},
                      TextCase{"EmptyWindowFallsBack", "", "Front door", false, "Front door"},
                      TextCase{"WithDate", "", "Front door", true, "Front door  (14 Mar 09:30:05)"},
                      TextCase{"DateAlone", "", "", true, "  (14 Mar 09:30:05)"},
                      TextCase{"Utf8Settings", "", "Café Ürümqi", false, "Café Ürümqi"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptionText, MonthsStayEnglishInAnyLocale)
{
    // The default locale is shared by the whole process, so it is put back at the end for later
    // tests.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // may be missing; the Qt default still changes
    std::tm t{};
    t.tm_mday = 3;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 0;
    const char* expected[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 0; m < 12; ++m) {
        t.tm_mon = m;
        EXPECT_EQ(imaging::CaptionDate(t), QStringLiteral("  (03 %1 23:59:00)").arg(QLatin1String(expected[m])));
    }
    std::setlocale(LC_ALL, "C.UTF-8");
    QLocale::setDefault(saved);
}

struct PlacementCase {
    const char* name;
    int location;
    int y0;
};

class CaptionPlacement : public ::testing::TestWithParam<PlacementCase> {};

// The stamped pixels lie in the outlined cell at (10, y0): none left of
// x = 9, above y0 − 1 or below y0 + 16; both outline and text are there.
TEST_P(CaptionPlacement, StaysInsideTheOutlinedCell)
{
    const PlacementCase& c = GetParam();
    EXPECT_EQ(imaging::CaptionTop(240, c.location), c.y0);
    TestFrame f = GreyFrame(320, 240);
    imaging::StampFrame(f.Surface(), nullptr, 0, QStringLiteral("Front door  (14 Mar 09:30:05)"), c.location);
    const Changes d = Diff(f);
    // The box means nothing without a changed pixel, so the test stops here.
    ASSERT_GT(d.count, 0);
    EXPECT_GE(d.minX, 9);
    // The upper limits on minX and minY leave room for a blank edge around the letters and still
    // catch a caption set too far right or too low.
    EXPECT_LE(d.minX, 12);
    EXPECT_GE(d.minY, c.y0 - 1);
    EXPECT_LE(d.minY, c.y0 + 3);
    EXPECT_LE(d.maxY, c.y0 + 16);
    EXPECT_GT(d.black, 20);
    EXPECT_GT(d.white, 20);
}

// The bottom cell starts 20 rows above the frame's end: 240 − 20 = 220.
INSTANTIATE_TEST_SUITE_P(Cases, CaptionPlacement,
                         ::testing::Values(PlacementCase{"Bottom", 0, 220}, PlacementCase{"Top", 1, 5},
                                           PlacementCase{"TwoMeansTop", 2, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CaptionPlacement, LongCaptionIsCutNotWrapped)
{
    TestFrame f = GreyFrame(321, 60); // 963 bytes of pixels, one filler byte per row
    // Far wider than 321 pixels. With the cell at 40 the stamp may use rows 39 to 56; a wrapped
    // second line would show below them.
    imaging::DrawCaptionOnFrame(f.Surface(), QString(200, QLatin1Char('W')), 40);
    const Changes d = Diff(f);
    EXPECT_EQ(d.maxX, 320);
    EXPECT_GE(d.minY, 39);
    EXPECT_LE(d.maxY, 56);
    EXPECT_TRUE(f.FillerIntact());
}

TEST(CaptionPlacement, ShortFramesWithABottomCaption)
{
    for (int h : {1, 5, 12, 19, 20}) {
        TestFrame f = GreyFrame(64, h);
        const int y0 = imaging::CaptionTop(h, 0);
        EXPECT_EQ(y0, h - 20);
        imaging::DrawCaptionOnFrame(f.Surface(), QStringLiteral("Hg"), y0);
        const Changes d = Diff(f);
        // At height 1 the cell starts at −19 and y0 + 16 is −3, less than the −1 that maxY has
        // when nothing was drawn, so the check holds only for a drawn caption.
        if (d.count > 0) {
            EXPECT_LE(d.maxY, y0 + 16) << "height " << h;
        }
        EXPECT_TRUE(f.FillerIntact());
    }
    // A cell that ends above the frame draws nothing.
    TestFrame tiny = GreyFrame(64, 1);
    imaging::DrawCaptionOnFrame(tiny.Surface(), QStringLiteral("Hg"), -19);
    EXPECT_EQ(Diff(tiny).count, 0);
}

TEST(CaptionPlacement, NarrowFramesAndEmptyText)
{
    for (int w : {1, 9, 10, 11}) {
        TestFrame f = GreyFrame(w, 30);
        imaging::DrawCaptionOnFrame(f.Surface(), QStringLiteral("Front door"), 5);
        EXPECT_TRUE(f.FillerIntact());
        // The outline starts at x = 9, and a frame 9 wide ends at column 8.
        if (w <= 9) {
            EXPECT_EQ(Diff(f).count, 0) << "width " << w;
        }
    }
    TestFrame f = GreyFrame(100, 30);
    imaging::DrawCaptionOnFrame(f.Surface(), QString(), 5);
    EXPECT_EQ(Diff(f).count, 0);
}

// Latin, Cyrillic, CJK and Arabic text draws real glyphs, not missing-glyph
// boxes: each renders differently from the same number of unassigned
// characters. The last two are not in the caption's face: they come from
// the fallbacks.
TEST(CaptionScripts, EveryScriptDrawsItsGlyphs)
{
    struct {
        const char* text;
        const char* missing;
    } cases[] = {{"Café Ürümqi", "\uE000\uE000\uE000\uE000\uE000\uE000\uE000\uE000\uE000\uE000\uE000"},
                 {"Москва", "\uE000\uE000\uE000\uE000\uE000\uE000"},
                 {"東京", "\uE000\uE000"},
                 {"القاهرة", "\uE000\uE000\uE000\uE000\uE000\uE000\uE000"}};
    for (const auto& c : cases) {
        const TestFrame text = Rendered(QString::fromUtf8(c.text));
        const TestFrame boxes = Rendered(QString::fromUtf8(c.missing));
        // Without this an empty rendering would pass, since it differs from the boxes too.
        EXPECT_GT(Diff(text).white, 10) << c.text;
        EXPECT_NE(text.data, boxes.data) << c.text;
    }
    // One caption that needs several faces at once.
    const TestFrame all = Rendered(QString::fromUtf8("Café Ürümqi 東京 Москва"));
    EXPECT_GT(Diff(all).white, 50);
}

} // namespace
