/*
 * Brings up the main dialog in a known idle state for the capture tests. The dialog is created
 * while a system that offers no camera is in place; then the countdown is stopped, the test's own
 * system is installed and the traces of that start are wiped. A test then calls Build, or the
 * camera's methods directly, and reads the recorded boxes and log.
 */
#include "CaptureTestSupport.h"

#include "platform/capture/CaptureInterfaces.h"
#include "platform/ui/CDialogBase.h"
#include "app/CSetupDlg.h"

#include <QListWidget>

namespace {

// Builds nothing, so that creating the dialog starts no camera.
class NoCaptureSystem : public platform::CaptureSystem {
public:
    bool ListCameras(std::vector<platform::CameraInfo>*) override { return false; }
    std::shared_ptr<platform::CameraSource> OpenCamera(const platform::CameraInfo&) override { return nullptr; }
    std::shared_ptr<platform::CaptureSession> CreateSession() override { return nullptr; }
};

} // namespace

CaptureFixture::CaptureFixture(std::shared_ptr<platform::CaptureSystem> system)
{
    platform::SetMessageBoxHook([this](const QString& text, const QString&) { boxes << text; });
    platform::SetCaptureSystem(std::make_shared<NoCaptureSystem>());
    dlg = std::make_unique<CVornetCamDlg>();
    dlg->Create();
    dlg->Camera().StopCountdown();
    platform::SetCaptureSystem(std::move(system));
    // Enabled by hand, so that a test which finds them disabled knows its own build did it.
    for (int id : {res::IDC_GRAB_AND_UPLOAD, res::IDC_PAUSE, res::IDC_ADJUST_CAMERA})
        dlg->EnableDlgItem(id, true);
    boxes.clear();
    dlg->m_lbLog->clear();
    dlg->Camera().m_bCaptureLost = false; // the start without a camera is no part of the test
    dlg->Camera().m_bRetryNoteDue = false;
}

CaptureFixture::~CaptureFixture()
{
    // The graph goes while the dialog is still whole; the hook refers to this fixture, so it is
    // emptied last.
    dlg->Camera().ClearGraphs();
    dlg.reset();
    platform::SetMessageBoxHook({});
}

long CaptureFixture::Build(const std::string& device, const std::string& size)
{
    dlg->m_pSettings->working.device = device;
    dlg->m_pSettings->working.deviceId.clear();
    dlg->m_pSettings->working.size = size;
    return dlg->Camera().InitStillGraph() ? 0 : -1;
}

QStringList CaptureFixture::LogLines() const
{
    QStringList lines;
    for (int i = 0; i < dlg->m_lbLog->count(); ++i)
        lines << dlg->m_lbLog->item(i)->text();
    return lines;
}
