// The main window with the virtual cameras: a camera that cannot be had at
// start, then chosen in Setup.
#include "common/MainDialogFixture.h"
#include "platform/capture/CaptureInterfaces.h"
#include "TestCam.h"

#include <QTimer>

namespace {

class RebuildTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Setting an empty capture system first drops whatever an earlier suite installed.
        // GetCaptureSystem must then run before Register, since GStreamer has to be started before
        // the virtual cameras can be added to it.
        platform::SetCaptureSystem(nullptr);
        platform::GetCaptureSystem(); // starts GStreamer
        ASSERT_TRUE(testcam::Register());
        testcam::SetCameras(testcam::DefaultCameras());
    }
};

TEST_F(RebuildTest, ASuccessfulRebuildAfterAFailedStartBringsBackTheButtonsAndTheCountdown)
{
    TempConfigHome home;
    platform::SetRegistryKey("Vornet Technologies", "");
    {
        // The absent camera is saved before the dialog is made, in a scope of its own, so that the
        // dialog's start meets it in the settings under the temporary home.
        Settings s;
        s.working.device = "Camera That Is Not Plugged In";
        s.SaveSettings();
    }
    QStringList messages;
    platform::SetMessageBoxHook([&](const QString& text, const QString&) { messages << text; });
    auto dlg = std::make_unique<CVornetCamDlg>();
    dlg->Create();
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last(), "Failed to initialize Grabber!");
    EXPECT_FALSE(dlg->GetDlgItem(res::IDC_GRAB_AND_UPLOAD)->isEnabled());
    EXPECT_TRUE(dlg->Camera().CountdownRunning()) << "each grab tries the camera again";

    // The user picks a camera that works; the countdown had been paused.
    dlg->OnPause();
    // A zero timer fires only once an event loop runs, here the one inside OnSetup. It must be
    // queued first, as OnSetup returns only when the Setup dialog is done.
    QTimer::singleShot(0, dlg.get(), [&] {
        dlg->m_pSettings->working.device = "Virtual Camera 1";
        dlg->m_pSetup->done(QDialog::Accepted);
    });
    // Drops the messages of the failed start, so that the checks below see only those of a
    // rebuild.
    messages.clear();
    dlg->OnSetup();
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    for (int id : {res::IDC_GRAB_AND_UPLOAD, res::IDC_PAUSE, res::IDC_ADJUST_CAMERA})
        EXPECT_TRUE(dlg->GetDlgItem(id)->isEnabled()) << id;
    EXPECT_TRUE(dlg->Camera().CountdownRunning());
    EXPECT_TRUE(dlg->Camera().m_bPaused) << "the pause state from before Setup is kept";
    EXPECT_EQ(dlg->m_pSettings->m_deviceList.size(), testcam::DefaultCameras().size());
    EXPECT_FALSE(dlg->m_pSettings->m_sizeList.empty());

    // A new size rebuilds again, clearing the last grab.
    QTimer::singleShot(0, dlg.get(), [&] {
        dlg->m_pSettings->working.size = "1280 x 720";
        dlg->m_pSetup->done(QDialog::Accepted);
    });
    dlg->OnSetup();
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
    EXPECT_EQ(dlg->Camera().grabberCB.Width, 1280);
    EXPECT_EQ(dlg->Camera().grabberCB.Height, 720);

    // The hook refers to the local list of messages, so the dialog goes first and the hook is
    // emptied before that list ends.
    dlg->DestroyWindow();
    dlg.reset();
    platform::SetMessageBoxHook({});
}

} // namespace
