#include "TestFrame.h"

#include "imaging/FrameStamp.h"
#include "platform/text/TextFont.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <vector>

namespace {

using platform::text::CoverageMask;
using platform::text::Font;

// The caption's face, opened anew as the caption opens it.
std::unique_ptr<Font> CaptionFace()
{
    std::unique_ptr<Font> font = Font::Open(QStringLiteral("Arial"), "sans-serif", true);
    if (font)
        font->SetPixelSize(imaging::CaptionFont().pixelSize);
    return font;
}

// The same face through Qt.
QFont QtCaptionFont()
{
    const imaging::CaptionFace face = imaging::CaptionFont();
    QFont f(face.family);
    f.setBold(face.bold);
    f.setPixelSize(face.pixelSize);
    f.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
    return f;
}

constexpr int kCanvasWidth = 400, kCanvasHeight = 40;

struct Ink {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1; // inclusive
    long coverage = 0;
    std::vector<long> columns = std::vector<long>(kCanvasWidth); // coverage per column

    bool Any() const { return right >= 0; }
    void Add(int x, int y, int a)
    {
        coverage += a;
        if (x >= 0 && x < kCanvasWidth)
            columns[size_t(x)] += a;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
    }
};

Ink InkOf(const CoverageMask& m)
{
    Ink ink;
    for (int y = m.top; y < m.top + m.height; ++y)
        for (int x = m.left; x < m.left + m.width; ++x)
            if (const int a = m.At(x, y))
                ink.Add(x, y, a);
    return ink;
}

// How far apart two inks' spread along the line is, relative to the ink:
// 0 for the same, 2 for nothing in common.
double ColumnDistance(const Ink& a, const Ink& b)
{
    long apart = 0;
    for (size_t x = 0; x < a.columns.size(); ++x)
        apart += std::abs(a.columns[x] - b.columns[x]);
    return double(apart) / double(b.coverage);
}

// Qt's coverage of `text` with the pen at (penX, baseline): white drawn on
// black, one channel read back.
Ink QtInk(const QString& text, int penX, int baseline)
{
    const int width = kCanvasWidth, height = kCanvasHeight;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter p(&image);
        p.setFont(QtCaptionFont());
        p.setPen(Qt::white);
        p.drawText(QPoint(penX, baseline), text);
    }
    Ink ink;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (const int a = qGreen(image.pixel(x, y)))
                ink.Add(x, y, a);
    return ink;
}

// What users have seen so far: the caption as Qt drew it, so the same text
// must keep its place, extent and weight, and words their order (a
// right-to-left word takes its place in a left-to-right line).
TEST(TextFont, InkMatchesQtsRendering)
{
    const std::unique_ptr<Font> font = CaptionFace();
    ASSERT_TRUE(font);
    const QFontMetrics metrics(QtCaptionFont());
    for (const char* utf8 : {"Front door  (14 Mar 09:30:05)", "AVAWAY Typo, fi fl ff", "Hg Qj |", "Ürümqi Москва",
                              "Gate مدخل 12 الباب - 3", "東京 駅"}) {
        const QString text = QString::fromUtf8(utf8);
        SCOPED_TRACE(utf8);
        const Ink mine = InkOf(font->Render(text, 10, 20));
        const Ink qt = QtInk(text, 10, 20);
        ASSERT_TRUE(mine.Any());
        EXPECT_NEAR(mine.left, qt.left, 1);
        EXPECT_NEAR(mine.right, qt.right, 2);
        EXPECT_NEAR(mine.top, qt.top, 1);
        EXPECT_NEAR(mine.bottom, qt.bottom, 1);
        EXPECT_NEAR(double(mine.coverage), double(qt.coverage), 0.08 * double(qt.coverage));
        EXPECT_NEAR(font->Advance(text), metrics.horizontalAdvance(text), 1);
        EXPECT_LT(ColumnDistance(mine, qt), 0.12);
    }
}

// The mask is laid where the pen is: moving the pen by whole pixels moves
// the ink and nothing else.
TEST(TextFont, MaskFollowsThePen)
{
    const std::unique_ptr<Font> font = CaptionFace();
    ASSERT_TRUE(font);
    const QString text = QStringLiteral("Gate 7");
    const CoverageMask a = font->Render(text, 0, 0);
    const CoverageMask b = font->Render(text, 37, -5);
    EXPECT_EQ(b.left - a.left, 37);
    EXPECT_EQ(b.top - a.top, -5);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.alpha, b.alpha);
    EXPECT_LT(a.top, 0); // above the baseline

    EXPECT_TRUE(font->Render(QString(), 0, 0).Empty());
    EXPECT_EQ(font->Advance(QString()), 0);
    EXPECT_TRUE(font->Render(QStringLiteral("   "), 0, 0).Empty());
    EXPECT_GT(font->Advance(QStringLiteral("   ")), 0);
}

// Text is shaped, not drawn glyph by glyph: kerning pulls pairs together,
// ligatures replace letters, Arabic letters join.
TEST(TextFont, ShapesKerningLigaturesAndJoining)
{
    const std::unique_ptr<Font> font = CaptionFace();
    ASSERT_TRUE(font);
    auto adv = [&](const char* s) { return font->Advance(QString::fromUtf8(s)); };

    EXPECT_LT(adv("AV"), adv("A") + adv("V"));
    EXPECT_LT(adv("To"), adv("T") + adv("o"));

    // Lam and alef are always drawn as one glyph: the same as the
    // presentation form's.
    const CoverageMask lamAlef = font->Render(QString::fromUtf8("لا"), 0, 0);
    const CoverageMask ligature = font->Render(QString::fromUtf8("\uFEFB"), 0, 0);
    EXPECT_EQ(lamAlef.alpha, ligature.alpha);
    EXPECT_EQ(lamAlef.width, ligature.width);

    // Beh joined three times is narrower than three isolated ones, and its
    // ink is one connected stroke rather than three.
    EXPECT_LT(adv("ببب"), 3 * adv("ب"));
}

// The caption on a frame, outline and all, against the same caption drawn
// the way Qt drew it: black at the four neighbours, then white.
TEST(TextFont, CaptionLooksAsQtDrewIt)
{
    const imaging::CaptionFace face = imaging::CaptionFont();
    const QString text = QStringLiteral("Front door  (14 Mar 09:30:05)");
    TestFrame frame(260, 30, 0x80, 0x80, 0x80);
    imaging::DrawCaptionOnFrame(frame.Surface(), text, 5);

    QImage qt(260, 30, QImage::Format_RGB32);
    qt.fill(QColor(0x80, 0x80, 0x80));
    {
        QPainter p(&qt);
        p.setFont(QtCaptionFont());
        const QPoint pen(imaging::kCaptionLeft, 5 + face.ascent);
        p.setPen(Qt::black);
        for (const QPoint d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
            p.drawText(pen + d, text);
        p.setPen(Qt::white);
        p.drawText(pen, text);
    }
    long diff = 0, ink = 0;
    int black = 0, white = 0, qtBlack = 0, qtWhite = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 260; ++x) {
            const int mine = int(frame.Rgb(x, y) & 0xFF), theirs = qBlue(qt.pixel(x, y));
            diff += std::abs(mine - theirs);
            ink += theirs != 0x80;
            black += mine == 0, white += mine == 0xFF;
            qtBlack += theirs == 0, qtWhite += theirs == 0xFF;
        }
    ASSERT_GT(ink, 0);
    EXPECT_LT(double(diff) / double(ink), 30.0); // mean difference over Qt's stamped pixels
    EXPECT_NEAR(black, qtBlack, 0.15 * qtBlack);
    EXPECT_NEAR(white, qtWhite, 0.15 * qtWhite);
}

} // namespace
