#include "app/CSystemTray.h"
#include "common/MainDialogFixture.h"
#include "settings/CDibImage.h"

#include <QAbstractButton>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

class MainWindowTest : public MainDialogFixture {
protected:
    void SetUp() override
    {
        MainDialogFixture::SetUp();
        dlg->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        CSystemTray::IsAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
        CSystemTray::Now = [] { return time(nullptr); };
        MainDialogFixture::TearDown();
    }
    QColor PanePixel(int x, int y) { return dlg->m_grabPane->grab().toImage().pixelColor(x, y); }
};

TEST_F(MainWindowTest, TemplateGeometryUsesBaseUnitsMeasuredFromTheFont)
{
    // Liberation Sans at 11 px: its 52 letters average 6.4 px (base unit 6),
    // its height is 12 px.
    EXPECT_EQ(platform::DialogBaseUnits().x, 6);
    EXPECT_EQ(platform::DialogBaseUnits().y, 12);
    struct Row {
        int id;
        QRect px;
    } rows[] = {
        {res::IDC_GRAB_PANE, QRect(11, 11, 240, 181)},   // grab pane 7,7 160x121
        {res::IDC_VIDEO_PANE, QRect(264, 11, 240, 181)},  // video pane 176,7 160x121
        {res::IDC_GRAB_AND_UPLOAD, QRect(11, 198, 129, 21)},   // "&Grab and Upload" 7,132 86x14
        {res::IDC_ACTIVITY_LOG, QRect(11, 225, 430, 66)},   // log 7,150 287x44
        {res::IDC_CAPTION, QRect(11, 299, 493, 21)},   // caption 7,199 329x14 (corners rounded)
    };
    for (const auto& r : rows)
        EXPECT_EQ(dlg->GetDlgItem(r.id)->geometry(), r.px) << r.id;
    EXPECT_EQ(dlg->size(), QSize(515, 330));
    EXPECT_EQ(dlg->windowTitle(), "Vornet Cam");
}

TEST_F(MainWindowTest, GrabPaneIsBlackThenTheFrameThenBlackAfterAClear)
{
    EXPECT_EQ(PanePixel(120, 100), QColor(Qt::black));
    // A white 64 × 48 frame with a red top half.
    const int w = 64, h = 48;
    std::vector<uint8_t> frame(static_cast<size_t>(FrameStride(w) * h), 255);
    for (int y = h / 2; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &frame[static_cast<size_t>(y * FrameStride(w) + x * 3)];
            p[0] = 0, p[1] = 0;
        }
    setup->working.saveFile = 0;
    setup->working.ftpUpload = 0;
    dlg->Camera().grabberCB.Width = w;
    dlg->Camera().grabberCB.Height = h;
    dlg->Camera().grabberCB.bGrabArmed = true;
    dlg->Camera().grabberCB.BufferCB(0, frame.data(), static_cast<long>(frame.size()));
    QCoreApplication::sendPostedEvents(&dlg->Camera());
    dlg->Camera().WaitForSavesIdle(); // the pane's picture is made on the save thread
    // Fills the whole pane, top on top.
    EXPECT_EQ(PanePixel(5, 5), QColor(255, 0, 0));
    EXPECT_EQ(PanePixel(234, 175), QColor(255, 255, 255));
    // A repaint (window covered and uncovered) shows it again.
    dlg->m_grabPane->repaint();
    EXPECT_EQ(PanePixel(234, 5), QColor(255, 0, 0));
    // A new device or size clears the record: black again.
    dlg->Camera().grabberCB.ClearCaptureInfo();
    EXPECT_EQ(PanePixel(120, 100), QColor(Qt::black));
}

// A large frame is shrunk by averaging whole blocks: a one-pixel checker
// pattern becomes an even mid-tone, with no pixel, row or column lost or
// counted twice.
TEST_F(MainWindowTest, GrabPaneAveragesALargeFrame)
{
    const QSize pane = dlg->m_grabPane->size();
    const int w = pane.width() * 4 + 3, h = pane.height() * 4 + 2; // leftovers at the edges are left out
    std::vector<uint8_t> frame(static_cast<size_t>(FrameStride(w) * h), 0);
    for (int y = 0; y < h; ++y) // stored bottom-up: y = 0 is the picture's bottom row
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &frame[static_cast<size_t>(y * FrameStride(w) + x * 3)];
            const bool lit = (x + y) % 2 == 0;
            const bool top = y >= h / 2;
            p[0] = p[1] = (lit && !top) ? 255 : 0;
            p[2] = lit ? 255 : 0;
        }
    setup->working.saveFile = 0;
    setup->working.ftpUpload = 0;
    setup->applied.autoBrite = 0;
    setup->applied.captionText.clear();
    setup->applied.addDate = 0;
    dlg->Camera().grabberCB.Width = w;
    dlg->Camera().grabberCB.Height = h;
    dlg->Camera().grabberCB.bGrabArmed = true;
    dlg->Camera().grabberCB.BufferCB(0, frame.data(), static_cast<long>(frame.size()));
    QCoreApplication::sendPostedEvents(&dlg->Camera());
    dlg->Camera().WaitForSavesIdle(); // the pane's picture is made on the save thread
    for (int x : {0, pane.width() / 2, pane.width() - 1}) {
        EXPECT_EQ(PanePixel(x, 0), QColor(127, 0, 0)) << x;
        EXPECT_EQ(PanePixel(x, pane.height() / 4), QColor(127, 0, 0)) << x;
        EXPECT_EQ(PanePixel(x, pane.height() * 3 / 4), QColor(127, 127, 127)) << x;
        EXPECT_EQ(PanePixel(x, pane.height() - 1), QColor(127, 127, 127)) << x;
    }
}

TEST_F(MainWindowTest, MinimiseWithATrayHidesAndRestoresFromTheMenu)
{
    CSystemTray::IsAvailable = [] { return true; };
    dlg->OnSysCommand(CVornetCamDlg::SysCommand::Minimize);
    EXPECT_TRUE(dlg->m_bMinimised);
    ASSERT_NE(dlg->m_pTray, nullptr);
    EXPECT_TRUE(dlg->m_pTray->m_bIconAdded);
    EXPECT_EQ(dlg->m_pTray->TrayIcon()->toolTip(), "Vornet Cam");
    EXPECT_FALSE(dlg->isVisible());

    // The tray menu: four items, "&Restore" the bold default.
    std::unique_ptr<QMenu> menu(dlg->m_pTray->LoadMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(texts, QStringList({"&About Vornet Cam...", "-", "&Grab && Upload now", "-", "&Restore", "E&xit"}));
    ASSERT_NE(menu->defaultAction(), nullptr);
    EXPECT_EQ(menu->defaultAction()->text(), "&Restore");

    // "Grab now" from the tray grabs at once and keeps the window minimised,
    // without a wiggle.
    dlg->m_pTray->OnIconNotify(999, CSystemTray::Notify::LeftDoubleClick); // another icon: ignored
    dlg->SendCommand(res::ID_TRAY_GRAB_NOW);
    EXPECT_TRUE(dlg->Camera().grabberCB.bGrabArmed.exchange(false));
    EXPECT_TRUE(dlg->m_bMinimised);
    EXPECT_EQ(dlg->m_pTray->m_wiggleTimer, 0u);

    // Double-click runs the default item: restore.
    dlg->m_pTray->OnIconNotify(res::IDR_TRAY_MENU, CSystemTray::Notify::LeftDoubleClick);
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg->m_bMinimised);
    EXPECT_EQ(dlg->m_pTray, nullptr);
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(MainWindowTest, TheMenuIsTheIconsOwnAndAHostsActivateRestores)
{
    CSystemTray::IsAvailable = [] { return true; };
    dlg->OnSysCommand(CVornetCamDlg::SysCommand::Minimize);
    ASSERT_NE(dlg->m_pTray, nullptr);
    // Set on the icon, so that Qt exports it to a StatusNotifier host.
    QMenu* menu = dlg->m_pTray->ContextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(dlg->m_pTray->TrayIcon()->contextMenu(), menu);
    ASSERT_NE(menu->defaultAction(), nullptr);
    EXPECT_EQ(menu->defaultAction()->text(), "&Restore");
    // Every size a host may ask for.
    for (int size : {16, 22, 24, 32, 48})
        EXPECT_TRUE(dlg->m_pTray->CurrentIcon().availableSizes().contains(QSize(size, size))) << size;

    // "Grab & Upload now" chosen in the menu (a host sends it as a click).
    for (QAction* a : menu->actions())
        if (a->text() == "&Grab && Upload now")
            a->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg->Camera().grabberCB.bGrabArmed.exchange(false));
    EXPECT_TRUE(dlg->m_bMinimised);

    // A click on a StatusNotifier host: Activate runs the default item.
    dlg->m_pTray->OnIconNotify(res::IDR_TRAY_MENU, CSystemTray::Notify::Activate);
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg->m_bMinimised);
    EXPECT_EQ(dlg->m_pTray, nullptr);
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(MainWindowTest, MinimiseWithoutATrayKeepsTheWindowReachable)
{
    CSystemTray::IsAvailable = [] { return false; };
    dlg->OnSysCommand(CVornetCamDlg::SysCommand::Minimize);
    EXPECT_TRUE(dlg->m_bMinimised);
    EXPECT_EQ(dlg->m_pTray, nullptr);
    EXPECT_TRUE(dlg->isVisible()) << "minimised in the taskbar, not hidden";
    EXPECT_TRUE(dlg->windowState() & Qt::WindowMinimized);
    // The countdown still grabs while minimised.
    setup->applied.uploadInterval = 5;
    dlg->Camera().m_nCountdown = 1;
    dlg->Camera().Tick();
    EXPECT_TRUE(dlg->Camera().grabberCB.bGrabArmed.exchange(false));
    dlg->OnSysCommand(CVornetCamDlg::SysCommand::Restore);
    EXPECT_FALSE(dlg->m_bMinimised);
    EXPECT_FALSE(dlg->windowState() & Qt::WindowMinimized);
}

TEST_F(MainWindowTest, ExitFromTheTrayEndsTheDialogAndRemovesTheIcon)
{
    CSystemTray::IsAvailable = [] { return true; };
    dlg->OnSysCommand(CVornetCamDlg::SysCommand::Minimize);
    QPointer<CSystemTray> tray = dlg->m_pTray;
    dlg->SendCommand(res::ID_TRAY_EXIT);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    dlg->DestroyWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(tray.isNull());
    EXPECT_EQ(dlg->m_pTray, nullptr);
}

TEST_F(MainWindowTest, WiggleAlternatesIconsAndStopsAfterTheDuration)
{
    CSystemTray::IsAvailable = [] { return true; };
    time_t clock = 1000;
    CSystemTray::Now = [&clock] { return clock; };
    dlg->OnSysCommand(CVornetCamDlg::SysCommand::Minimize);
    CSystemTray* tray = dlg->m_pTray;
    ASSERT_NE(tray, nullptr);
    auto current = [&] { return tray->CurrentIcon().pixmap(32).toImage(); };
    const QImage img200 = QIcon(":/icons/vornetcam-200.png").pixmap(32).toImage();
    const QImage img201 = QIcon(":/icons/vornetcam-201.png").pixmap(32).toImage();
    ASSERT_NE(img200, img201);

    // The countdown reaching 0 while minimised arms a grab and wiggles.
    setup->applied.uploadInterval = 60;
    dlg->Camera().m_nCountdown = 1;
    dlg->Camera().Tick();
    EXPECT_TRUE(dlg->Camera().grabberCB.bGrabArmed.exchange(false));
    EXPECT_EQ(tray->m_wiggleTimer, CSystemTray::kWiggleTimer);

    // Steps: 201, 200, 201, ... until more than one whole second passed.
    tray->NextWiggleFrame();
    EXPECT_EQ(current(), img201);
    tray->NextWiggleFrame();
    EXPECT_EQ(current(), img200);
    tray->NextWiggleFrame();
    EXPECT_EQ(current(), img201);

    // One whole second later the wiggle goes on; after more than one it stops
    // and the saved icon (200) is back.
    clock = 1001;
    QTest::qWait(300);
    EXPECT_NE(tray->m_wiggleTimer, 0u);
    clock = 1002;
    QTest::qWait(600);
    EXPECT_EQ(tray->m_wiggleTimer, 0u);
    EXPECT_EQ(current(), img200);

    // A second start stops a running one first and starts again from 200.
    tray->StartWiggle(250, 1);
    tray->NextWiggleFrame();
    tray->StartWiggle(250, 1);
    EXPECT_EQ(current(), img200);
    EXPECT_EQ(tray->m_wiggleIndex, 0);
    tray->StopWiggle();
}

TEST_F(MainWindowTest, ShowErrorDisablesTheThreeButtons)
{
    for (int id : {res::IDC_GRAB_AND_UPLOAD, res::IDC_PAUSE, res::IDC_ADJUST_CAMERA})
        dlg->EnableDlgItem(id, true);
    messages.clear();
    dlg->ShowError("Something failed");
    EXPECT_EQ(messages, QStringList({"Error!: Something failed"}));
    for (int id : {res::IDC_GRAB_AND_UPLOAD, res::IDC_PAUSE, res::IDC_ADJUST_CAMERA})
        EXPECT_FALSE(dlg->GetDlgItem(id)->isEnabled()) << id;
}

struct BarCase {
    const char* name;
    uint32_t interval;
    int countdown;
    int max, value;
};

class CountdownBarTest : public MainWindowTest, public ::testing::WithParamInterface<BarCase> {};

// The bar clamps its position to its range, and the range is the whole
// interval, however large.
TEST_P(CountdownBarTest, ClampsToTheWholeInterval)
{
    const BarCase c = GetParam();
    setup->applied.uploadInterval = c.interval;
    QTimer::singleShot(0, dlg.get(), [this] { dlg->m_pSetup->done(QDialog::Accepted); });
    dlg->OnSetup();
    dlg->Camera().m_nCountdown = c.countdown;
    dlg->ShowCountdown();
    EXPECT_EQ(dlg->m_progress->maximum(), c.max);
    EXPECT_EQ(dlg->m_progress->value(), c.value);
}

INSTANTIATE_TEST_SUITE_P(Intervals, CountdownBarTest,
                         ::testing::Values(BarCase{"countdown_above_interval", 2, 3, 2, 2},
                                           BarCase{"interval_1", 1, 3, 1, 1},
                                           BarCase{"above_16_bits", 70000, 69999, 70000, 69999},
                                           BarCase{"negative", 5, -1, 5, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, HidingADialogDoesNotEndItsModalLoop)
{
    // Minimised to the tray, the main window is hidden while its loop runs.
    platform::CDialogBase about(res::IDD_ABOUTBOX);
    QTimer::singleShot(0, &about, [&about] {
        about.hide();
        QTimer::singleShot(50, &about, [&about] { about.EndDialog(7); });
    });
    EXPECT_EQ(about.DoModal(), 7) << "the loop ended with the hide, not with EndDialog";
}

TEST_F(MainWindowTest, SetupClosedRestartsTheCountdownAtTheNewInterval)
{
    setup->applied.uploadInterval = 60;
    dlg->Camera().m_nCountdown = 17;
    // Setup runs modally; close it as soon as it shows, changing the interval
    // the way a confirmed dialog applies it.
    QTimer::singleShot(0, dlg.get(), [this] {
        setup->applied.uploadInterval = 15;
        setup->applied.captionText = "Back door";
        dlg->m_pSetup->done(QDialog::Accepted);
    });
    dlg->OnSetup();
    EXPECT_EQ(dlg->Camera().m_nCountdown, 15);
    EXPECT_EQ(dlg->m_progress->maximum(), 15);
    EXPECT_EQ(dlg->m_strCaption, "Back door");
    EXPECT_FALSE(dlg->Camera().m_bPaused) << "the pause state from before Setup is restored";
}

} // namespace

namespace {

TEST_F(MainWindowTest, SetupReloadsTheLogoWithTheTopLeftTransparencyRule)
{
    TempDir dir;
    // A paletted logo whose top-left colour is palette entry 2.
    QImage logo(8, 4, QImage::Format_Indexed8);
    logo.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(10, 200, 30)});
    logo.fill(1);
    logo.setPixel(0, 0, 2);
    const std::string path = dir.file("logo.png");
    ASSERT_TRUE(logo.save(QString::fromStdString(path)));

    struct Case {
        int makeTrans;
        int expectedIndex;
    } cases[] = {{0, -1}, {1, 2}};
    for (const auto& c : cases) {
        QTimer::singleShot(0, dlg.get(), [this, &path, &c] {
            setup->applied.logoFilename = path;
            setup->applied.makeTrans = c.makeTrans;
            dlg->m_pSetup->done(QDialog::Rejected);
        });
        dlg->OnSetup();
        ASSERT_NE(dlg->Camera().m_pLogo, nullptr);
        EXPECT_EQ(dlg->Camera().m_pLogo->GetWidth(), 8);
        EXPECT_EQ(dlg->Camera().m_pLogo->GetTransIndex(), c.expectedIndex) << c.makeTrans;
    }
    // An empty name means no logo.
    QTimer::singleShot(0, dlg.get(), [this] {
        setup->applied.logoFilename.clear();
        dlg->m_pSetup->done(QDialog::Rejected);
    });
    dlg->OnSetup();
    EXPECT_EQ(dlg->Camera().m_pLogo, nullptr);
}

} // namespace

namespace {

TEST_F(MainWindowTest, LargeFramesAreShrunkUprightIntoThePane)
{
    setup->working.saveFile = 0;
    setup->working.ftpUpload = 0;
    // Sizes whose blocks do and do not divide evenly into the pane.
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{1283, 731}, std::pair{1920, 1080}}) {
        // Top quarter red; below it, left half green and right half blue.
        const long stride = FrameStride(w);
        std::vector<uint8_t> frame(static_cast<size_t>(stride * h), 0);
        for (int y = 0; y < h; ++y)       // y counted from the bottom row
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &frame[static_cast<size_t>(y * stride + x * 3)];
                if (y >= h * 3 / 4)
                    p[2] = 255;
                else if (x < w / 2)
                    p[1] = 255;
                else
                    p[0] = 255;
            }
        dlg->Camera().grabberCB.Width = w;
        dlg->Camera().grabberCB.Height = h;
        dlg->Camera().grabberCB.bGrabArmed = true;
        dlg->Camera().grabberCB.BufferCB(0, frame.data(), static_cast<long>(frame.size()));
        QCoreApplication::sendPostedEvents(&dlg->Camera());
        dlg->Camera().WaitForSavesIdle();
        EXPECT_EQ(PanePixel(120, 10), QColor(255, 0, 0)) << w;
        EXPECT_EQ(PanePixel(10, 180), QColor(0, 255, 0)) << w;
        EXPECT_EQ(PanePixel(230, 180), QColor(0, 0, 255)) << w;
    }
}

} // namespace
