// Setup run from the main window: what the main window takes over after it.
#include "engine/CSampleGrabberCB.h"
#include "app/CVornetCamDlg.h"
#include "engine/StillCamera.h"
#include "common/TempDir.h"
#include "platform/capture/CaptureInterfaces.h"
#include "platform/store/Profile.h"
#include "app/CSetupDlg.h"
#include "TestCam.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using testcam::Format;

// Runs the whole main window on test cameras. Cam A offers 640 and 320 pixels of width and Cam B
// 160, so the grabber's width alone tells which device and size are in use.
class MainWindowSetupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The order counts: GStreamer has to be running before the test camera can be registered
        // with it.
        platform::SetCaptureSystem(nullptr);
        platform::GetCaptureSystem(); // starts GStreamer
        ASSERT_TRUE(testcam::Register());
    }

    void SetUp() override
    {
        platform::SetRegistryKey("Vornet Technologies", "");
        // Installed before the window is made, so that messages from its start are collected as
        // well. The hook captures this fixture, which is why TearDown clears it.
        platform::SetMessageBoxHook([this](const QString& text, const QString&) { messages << text; });
        testcam::Camera a{"Cam A", {{Format::BGR, 640, 480}, {Format::BGR, 320, 240}}};
        testcam::Camera b{"Cam B", {{Format::BGR, 160, 120}}};
        testcam::SetCameras({a, b});
        dlg = std::make_unique<CVornetCamDlg>();
        dlg->Create();
        // Points into the main window and goes stale when dlg is reset; a test that builds a new
        // window must set it again.
        setup = dlg->m_pSetup;
        ASSERT_NE(dlg->Camera().Graph(), nullptr) << messages.join('|').toStdString();
        // The starting point for the width checks: the first camera runs at its first size.
        ASSERT_EQ(dlg->Camera().grabberCB.Width, 640);
    }

    void TearDown() override
    {
        // The window goes before the hook, so a message raised while it shuts down still lands in
        // the list and opens no box.
        dlg->DestroyWindow();
        dlg.reset();
        platform::SetMessageBoxHook({});
    }

    // Clicks "Setup..." and lets `drive` work the Setup dialog once it is up.
    void RunSetup(std::function<void(CSetupDlg*)> drive)
    {
        bool ran = false;
        // Queued before the click, because the click runs the modal dialog and does not return
        // until that closes. The timer then fires inside the dialog's own event loop.
        QTimer::singleShot(0, dlg.get(), [&] {
            auto* shown = qobject_cast<CSetupDlg*>(QApplication::activeModalWidget());
            ASSERT_EQ(shown, setup);
            ran = true;
            drive(shown);
            // A driver that leaves the dialog open would block the click for good, so it is
            // reported and closed here.
            if (shown->isVisible()) {
                ADD_FAILURE() << "the Setup dialog stayed open";
                shown->done(QDialog::Rejected);
            }
        });
        QTest::mouseClick(dlg->GetDlgItem(res::IDC_SETUP), Qt::LeftButton);
        EXPECT_TRUE(ran);
    }

    // Chooses by text, so the tests do not depend on the order of the list. findText gives -1 for
    // a missing entry, which setCurrentIndex would take as clearing the choice.
    static void Pick(CSetupDlg* s, int comboId, const QString& text)
    {
        auto* combo = s->Item<QComboBox>(comboId);
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
    }

    // Declared first and so destroyed last: the temporary settings folder outlasts the window that
    // uses it.
    TempConfigHome home;
    QStringList messages;
    std::unique_ptr<CVornetCamDlg> dlg;
    CSetupDlg* setup = nullptr;
};

struct RebuildCase {
    const char* name;
    const char* device; // picked in combo res::IDC_DEVICE, or none
    const char* size;   // picked in combo res::IDC_SIZE, or none
    bool ok;            // OK, else Esc
    bool rebuilt;
    // The expected width after the run: 160 for Cam B, 320 for Cam A's smaller size, 640 when
    // nothing was rebuilt.
    long width;
};

class SetupRebuildTest : public MainWindowSetupTest, public ::testing::WithParamInterface<RebuildCase> {};

TEST_P(SetupRebuildTest, NewDeviceOrSizeRebuildsTheGraph)
{
    const RebuildCase& c = GetParam();
    const auto before = dlg->Camera().Graph();
    RunSetup([&](CSetupDlg* s) {
        if (c.device)
            Pick(s, res::IDC_DEVICE, c.device);
        if (c.size)
            Pick(s, res::IDC_SIZE, c.size);
        // Return presses OK, the dialog's default button. Escape leaves the picked entry unused.
        QTest::keyClick(s, c.ok ? Qt::Key_Return : Qt::Key_Escape);
    });
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    ASSERT_NE(dlg->Camera().Graph(), nullptr);
    // Compares the graph itself, since the width could not show a needless rebuild with the same
    // device and size.
    EXPECT_EQ(dlg->Camera().Graph() != before, c.rebuilt);
    EXPECT_EQ(dlg->Camera().grabberCB.Width, c.width);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, SetupRebuildTest,
    ::testing::Values(RebuildCase{"OtherDevice", "Cam B", nullptr, true, true, 160},
                      RebuildCase{"OtherSize", nullptr, "320 x 240", true, true, 320},
                      // the choice is taken only by OK
                      RebuildCase{"OtherDeviceCancelled", "Cam B", nullptr, false, false, 640},
                      RebuildCase{"NothingChanged", nullptr, nullptr, true, false, 640}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowSetupTest, NewCaptionShowsInTheCaptionBox)
{
    RunSetup([](CSetupDlg* s) {
        auto* caption = s->Item<QLineEdit>(res::IDC_CAPTION_TEXT);
        caption->selectAll();
        QTest::keyClicks(caption, "Front door");
        auto* interval = s->Item<QLineEdit>(res::IDC_UPLOAD_INTERVAL);
        interval->selectAll();
        QTest::keyClicks(interval, "30");
        QTest::mouseClick(s->GetDlgItem(res::IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(dlg->Item<QLineEdit>(res::IDC_CAPTION)->text(), "Front door");
    EXPECT_EQ(dlg->m_strCaption, "Front door");
    // The countdown starts again from the new interval at once instead of first running out the
    // old one.
    EXPECT_EQ(dlg->Camera().m_nCountdown, 30);
    EXPECT_EQ(dlg->m_pSettings->applied.captionText, "Front door");
}

// Settings and logo problems reach the activity log as WARNING lines: those
// found while the settings load, before the log exists, come first.
TEST_F(MainWindowSetupTest, SettingsAndLogoProblemsAreWarningsInTheLog)
{
    // The window from SetUp has loaded its settings already, so a new one is needed to meet the
    // unreadable file.
    dlg->DestroyWindow();
    dlg.reset();
    const std::string path = platform::ProfilePath();
    std::filesystem::create_directories(platform::ProfileFolder());
    // A named pipe exists at the path but is not a regular file. Opening one for reading normally
    // waits for a writer, so the load has to recognise it before it reads.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    dlg = std::make_unique<CVornetCamDlg>();
    dlg->Create();
    setup = dlg->m_pSetup;
    ASSERT_GE(dlg->m_lbLog->count(), 1);
    EXPECT_EQ(dlg->m_lbLog->item(0)->text().toStdString(),
              "WARNING : " + path + " is not a valid settings file; using defaults (not a regular file)");

    TempDir logos;
    const std::string missing = logos.file("missing.png");
    // Lines from the start of the window are left out; those from this index on belong to the
    // Setup run.
    const int before = dlg->m_lbLog->count();
    RunSetup([&](CSetupDlg* s) {
        auto* logo = s->Item<QLineEdit>(res::IDC_LOGO_FILENAME);
        logo->setText(QString::fromStdString(missing));
        QTest::mouseClick(s->GetDlgItem(res::IDOK), Qt::LeftButton);
    });
    QStringList added;
    for (int i = before; i < dlg->m_lbLog->count(); ++i)
        added << dlg->m_lbLog->item(i)->text();
    // The order shows the steps of OK: saving comes first and moves the pipe aside under the .bad
    // name, and the logo is loaded after that.
    EXPECT_EQ(added, QStringList({QString::fromStdString("WARNING : Kept the settings file that could not be read as " + path + ".bad"),
                                  QString::fromStdString("WARNING : Couldn't load logo " + missing
                                                         + " (2: No such file or directory)")}));
}

} // namespace
