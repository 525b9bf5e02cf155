/*
 * Pauses, resumes, tears down and recovers the capture graph, and handles the camera's own
 * settings. ClearGraphs is the common teardown. OnCaptureStreamError and RetryCaptureAtEachGrab
 * use it and leave m_bCaptureLost set; RecoverCapture rebuilds the graph and clears that flag once
 * it succeeds. Settings are stored under the device id, which OnAdjustcamera writes and
 * ApplyCameraControls reads.
 */
#include "app/CSampleGrabberCB.h"
#include "app/CVornetCamDlg.h"
#include "capture/CCameraSettingsDlg.h"
#include "capture/CameraControls.h"
#include "platform/store/Profile.h"
#include "platform/LocalTime.h"
#include "platform/capture/CaptureInterfaces.h"
#include "platform/capture/V4l2Device.h"
#include "settings/CSetupDlg.h"

#include <QCoreApplication>

#include <ctime>

using namespace platform;

namespace {

std::string Now()
{
    return platform::ClockTime(time(nullptr));
}

} // namespace

// Works in one of two modes. Normally the graph stays and is paused or run. With bWorkaroundPause,
// pausing destroys the graph and resuming builds a new one.
HRESULT CVornetCamDlg::PauseGraphs(BOOL bPause)
{
    const bool tearDown = m_pSetup && m_pSetup->m_applied.bWorkaroundPause;
    const bool rebuildMode = !bPause && tearDown;
    // Having no graph is expected only when resuming in the teardown mode, where one is to be
    // built; otherwise there is nothing to pause or run.
    if (!m_pGraphBuilder && !rebuildMode)
        return S_OK;
    MediaControl* control = m_pGraphBuilder ? m_pGraphBuilder->QueryMediaControl() : nullptr;
    // Past this check the control can be null only in the rebuild case, so the Pause and Run calls
    // below need no test of their own.
    if (m_pGraphBuilder && !control && !rebuildMode)
        return S_OK;

    if (bPause) {
        if (tearDown)
            ClearGraphs();
        else
            control->Pause();
    } else if (!tearDown) {
        control->Run();
    } else if (!m_pGraphBuilder) {
        // After a stream error the rebuild is the quiet recovery.
        if (m_bCaptureLost)
            RecoverCapture();
        else
            InitStillGraph();
    }
    return S_OK;
}

// Does nothing without a graph, so callers may repeat it freely. Streaming stops first, then the
// video window is hidden and detached from its owner, and only then are the graph and grabber
// released. The cleared m_pCapFilter makes OnAdjustcamera and ApplyCameraControls return early
// until a filter is set again.
void CVornetCamDlg::ClearGraphs()
{
    if (!m_pGraphBuilder)
        return;
    if (MediaControl* control = m_pGraphBuilder->QueryMediaControl())
        control->Stop();
    if (VideoWindow* window = m_pGraphBuilder->QueryVideoWindow()) {
        window->put_Visible(0);
        window->put_Owner(nullptr);
    }
    m_pGraphBuilder.reset();
    m_pSampleGrabber.reset();
    m_pCapFilter = nullptr;
}

void CVornetCamDlg::OnCaptureStreamError(unsigned generation, const std::string& text)
{
    // The generation ties a report to the graph that sent it. The lost flag lets only the first
    // error of a failing graph reach the log.
    if (generation != m_nGraphGeneration || !m_pGraphBuilder || m_bCaptureLost)
        return; // a report from a graph already gone
    grabberCB.log_success("ERROR", "Capture stopped (" + text + ")");
    ClearGraphs();
    m_bCaptureLost = true;
}

// Returns true when capture is not marked lost or has just been rebuilt. On failure the flag stays
// set, so the next call tries again.
bool CVornetCamDlg::RecoverCapture()
{
    if (!m_bCaptureLost)
        return true;
    ClearGraphs();
    // Raised only around the build and lowered before the result is looked at, so neither outcome
    // leaves it set.
    m_bQuietCapture = true;
    const HRESULT hr = InitStillGraph();
    m_bQuietCapture = false;
    if (hr < 0) {
        ClearGraphs(); // the next grab starts from scratch
        if (m_bRetryNoteDue) {
            // Cleared at the first failure, so that repeated attempts do not log the same note at
            // each grab.
            m_bRetryNoteDue = false;
            // Collapses line breaks and runs of spaces, which keeps the reason on one log line.
            std::string reason = m_strCaptureFailure.simplified().toStdString();
            grabberCB.log_success("ERROR", "Capture not available (" + reason + "), trying again at each grab");
        }
        return false;
    }
    m_bRetryNoteDue = false;
    m_bCaptureLost = false;
    grabberCB.log_success("", Now() + " : Capture restarted");
    // A camera that came late or came back brings back the grab buttons.
    EnableGrabControls(true);
    return true;
}

int32_t CVornetCamDlg::WakeAhead() const
{
    const int32_t ms = m_pSetup ? m_pSetup->m_applied.nSettleMs : 0;
    // Rounds up to whole seconds: 1 ms and 1000 ms give 1, 1001 ms gives 2. Zero or a negative
    // setting gives 0.
    return ms > 0 ? (ms + 999) / 1000 : 0;
}

// Marks capture as lost so that RecoverCapture will try to build it, and asks for one log note if
// that attempt fails too.
void CVornetCamDlg::RetryCaptureAtEachGrab()
{
    ClearGraphs();
    if (m_bCaptureLost)
        return; // a loss already logged
    m_bCaptureLost = true;
    m_bRetryNoteDue = true;
}

void CVornetCamDlg::OnAdjustcamera()
{
    // Also the case after ClearGraphs, for example while paused in the teardown mode.
    if (!m_pCapFilter) {
        platform::MessageBox(QStringLiteral("No Capture Filter!"), QCoreApplication::applicationName());
        return;
    }

    if (g_bVfwDevice) {
        // The earlier pause state is put back after the dialogs; m_bPaused is held at 1 while the
        // graph is stopped for them.
        const BOOL wasPaused = m_bPaused;
        m_bPaused = 1;
        MediaControl* control = m_pGraphBuilder ? m_pGraphBuilder->QueryMediaControl() : nullptr;
        if (control)
            control->Stop();
        if (std::shared_ptr<VfwCaptureDialogs> dialogs = m_pCapFilter->QueryVfwCaptureDialogs()) {
            if (dialogs->HasDialog(VfwCaptureDialogs::kSource) == S_OK)
                dialogs->ShowDialog(VfwCaptureDialogs::kSource, this);
            if (dialogs->HasDialog(VfwCaptureDialogs::kFormat) == S_OK)
                dialogs->ShowDialog(VfwCaptureDialogs::kFormat, this);
        }
        if (control)
            control->Run();
        m_bPaused = wasPaused;
        return;
    }

    // The camera's settings are the V4L2 controls of its device node (also
    // for a PipeWire camera served from V4L2). The graph keeps running meanwhile.
    const std::string node = m_pCapFilter->V4l2DevicePath();
    // Without a device node the control list stays empty, which ends in the same message as a
    // camera that has no controls.
    std::unique_ptr<V4l2ControlSet> device = node.empty() ? nullptr : OpenV4l2Controls(node);
    std::vector<V4l2Control> controls = device ? device->Controls() : std::vector<V4l2Control>{};
    if (controls.empty()) {
        platform::MessageBox(QStringLiteral("This camera has no settings that can be adjusted here."),
                             QCoreApplication::applicationName());
        return;
    }
    // Keeps a reference to the device, which therefore has to outlive it.
    RememberingControls remembering(*device);
    CCameraSettingsDlg dialog(controls, remembering, this);
    dialog.exec();
    // What the user changed is applied again at every start of this camera.
    const std::string& id = m_pSetup->m_strDeviceId;
    if (remembering.Changes().empty() || id.empty())
        return;
    StoredControls stored = ParseStoredControls(platform::GetProfileString(kCameraControlsSection, id, ""));
    // Merged into the stored list, so settings saved earlier survive. With "0x1=5,0x2=7" stored, a
    // change of 0x1 to 6 gives "0x2=7,0x1=6".
    for (const auto& [control, value] : remembering.Changes())
        RememberControl(stored, control, value);
    platform::WriteProfileString(kCameraControlsSection, id, FormatStoredControls(stored));
    platform::FlushProfile();
}

void CVornetCamDlg::ApplyCameraControls()
{
    const std::string& id = m_pSetup->m_strDeviceId;
    if (!m_pCapFilter || id.empty())
        return;
    const StoredControls stored = ParseStoredControls(platform::GetProfileString(kCameraControlsSection, id, ""));
    // Without stored settings the device is not opened and no warning is logged.
    if (stored.empty())
        return;
    const std::string node = m_pCapFilter->V4l2DevicePath();
    std::unique_ptr<V4l2ControlSet> device = node.empty() ? nullptr : OpenV4l2Controls(node);
    if (!device) {
        // Names the device node if there is one, else the device id.
        grabberCB.log_success("WARNING", "Camera settings not applied (cannot open " + (node.empty() ? id : node) + ")");
        return;
    }
    // Each control that could not be set gets its own warning, and the remaining ones are still
    // applied.
    ApplyStoredControls(*device, stored, [](const std::string& text) { grabberCB.log_success("WARNING", text); });
}
