#include "SetupFixture.h"

#include "settings/CDibImage.h"

#include <QTest>

namespace {

const QRgb kRed = qRgb(200, 0, 0);
const QRgb kYellow = qRgb(250, 240, 0);
const QRgb kBlue = qRgb(0, 0, 220);

class SetupPreviewTest : public SetupFixture {
protected:
    // Opens the dialog with a stored logo of that size at that corner.
    void OpenWithLogo(int w, int h, int location, int makeTrans = 0)
    {
        const std::string path = setupfix::WritePalettedPng(files.file("logo.png"), w, h, kRed, kYellow, kBlue);
        StoreString("Logo", "Filename", path);
        StoreInt("Logo", "Location", location);
        StoreInt("Logo", "MakeTrans", makeTrans);
        Open();
        ASSERT_NE(dlg->m_pPreview, nullptr);
    }
    // What the dialog shows around the area, inside its group box.
    QRgb Background() const { return Shot().pixel(dlg->PreviewArea().topLeft() - QPoint(2, 2)); }
};

TEST_F(SetupPreviewTest, WithoutLogoTheAreaIsAWhiteBoxWithABlackFrame)
{
    StoreString("Logo", "Filename", files.file("missing.png"));
    Open();
    EXPECT_EQ(dlg->m_pPreview, nullptr);
    EXPECT_TRUE(messages.isEmpty()) << "no message for a stored file that does not load";
    const QRect area = dlg->PreviewArea();
    EXPECT_EQ(area, platform::MapDialogRect(350, 151, 151, 108));
    const QImage shot = Shot();
    EXPECT_EQ(shot.pixel(area.topLeft()), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(area.bottomRight()), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(area.center()), qRgb(255, 255, 255));
}

struct PlacementCase {
    const char* name;
    int w, h, location;
    // Expected colour at the area's top-left and bottom-right pixels.
    QRgb atTopLeft, atBottomRight;
    bool rightBottomAligned;
};

const QRgb kDialog = 0; // stands for the dialog's background colour

class PlacementTest : public SetupPreviewTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, ImageSitsByTheCornerAndFitsLeftTopRules)
{
    const PlacementCase& c = GetParam();
    OpenWithLogo(c.w, c.h, c.location);
    const QRect area = dlg->PreviewArea();
    const QRect img = dlg->PreviewImageRect();
    EXPECT_EQ(img.size(), QSize(c.w, c.h));
    if (c.rightBottomAligned)
        EXPECT_EQ(img.bottomRight(), area.bottomRight());
    else
        EXPECT_EQ(img.topLeft(), area.topLeft());

    auto expected = [this](QRgb c) { return c == kDialog ? Background() : c; };
    const QImage shot = Shot();
    EXPECT_EQ(shot.pixel(area.topLeft()), expected(c.atTopLeft));
    EXPECT_EQ(shot.pixel(area.bottomRight()), expected(c.atBottomRight));
    // Nothing is drawn outside the area.
    EXPECT_EQ(shot.pixel(area.topLeft() - QPoint(1, 1)), Background());
    EXPECT_EQ(shot.pixel(area.bottomRight() + QPoint(1, 1)), Background());
}

INSTANTIATE_TEST_SUITE_P(
    Logos, PlacementTest,
    ::testing::Values(
        // a logo that fits goes to the top left of the area, whatever the corner
        PlacementCase{"SmallAtBottomRight", 40, 30, 3, kYellow, kDialog, false},
        // a larger one keeps its part at the chosen corner in view
        PlacementCase{"LargeAtBottomRight", 400, 300, 3, kRed, kBlue, true},
        PlacementCase{"LargeAtTopLeft", 400, 300, 0, kYellow, kRed, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupPreviewTest, CornerClickMovesALargeLogo)
{
    OpenWithLogo(400, 300, 0);
    const QRect area = dlg->PreviewArea();
    EXPECT_EQ(Shot().pixel(area.topLeft()), kYellow);
    Click(res::IDC_LOGO_BOTTOM_RIGHT);
    QTest::qWait(0);
    EXPECT_EQ(dlg->m_values.logoLocation, LogoCorner::BottomRight);
    EXPECT_EQ(Shot().pixel(area.bottomRight()), kBlue);
    EXPECT_EQ(Shot().pixel(area.topLeft()), kRed);
}

TEST_F(SetupPreviewTest, MakeTransparencyTogglesTheTopLeftColour)
{
    OpenWithLogo(40, 30, 0, 1);
    const QRect area = dlg->PreviewArea();
    EXPECT_EQ(dlg->m_nPreviewTransIndex, -1) << "the file has no transparency of its own";
    EXPECT_EQ(dlg->m_pPreview->GetTransIndex(), 1);
    const QImage shot = Shot();
    EXPECT_EQ(shot.pixel(area.topLeft()), Background()) << "the top-left colour shows the dialog through";
    EXPECT_EQ(shot.pixel(area.topLeft() + QPoint(20, 20)), kRed);

    Click(res::IDC_MAKE_TRANS);
    EXPECT_EQ(dlg->m_values.makeTrans, 0);
    EXPECT_EQ(dlg->m_pPreview->GetTransIndex(), -1);
    EXPECT_EQ(Shot().pixel(area.topLeft()), kYellow);

    Click(res::IDC_MAKE_TRANS);
    EXPECT_EQ(dlg->m_pPreview->GetTransIndex(), 1);
    EXPECT_EQ(Shot().pixel(area.topLeft()), Background());
}

TEST_F(SetupPreviewTest, PreviewComesFromTheAppliedFilename)
{
    OpenWithLogo(40, 30, 0);
    // A later run after a cancelled one: the box shows the working name, the
    // preview the applied one.
    settings->working.logoFilename = files.file("other.png");
    dlg->OpenDialog();
    EXPECT_EQ(Text(res::IDC_LOGO_FILENAME).toStdString(), files.file("other.png"));
    ASSERT_NE(dlg->m_pPreview, nullptr);
    EXPECT_EQ(dlg->m_pPreview->GetWidth(), 40);
}

} // namespace
