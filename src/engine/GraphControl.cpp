/*
 * Rests, wakes and rebuilds the capture graph around the grabs. A loss, whether a running graph
 * reports it or a build fails, leaves the graph cleared and m_bCaptureLost set; RecoverCapture
 * then retries the build until it succeeds and clears the flag. While the flag stands, further
 * errors are not logged again. Stored camera controls are applied here too, through the device
 * node of the camera in use.
 */
#include "engine/StillCamera.h"

#include "capture/CameraControls.h"
#include "platform/LocalTime.h"
#include "platform/capture/CaptureInterfaces.h"
#include "platform/capture/V4l2Device.h"
#include "platform/store/Profile.h"
#include "settings/Settings.h"

#include <ctime>

using namespace platform;

namespace {

std::string Now()
{
    return platform::ClockTime(time(nullptr));
}

} // namespace

void StillCamera::PauseGraphs(bool bPause)
{
    const bool tearDown = m_settings.applied.workaroundPause;
    const bool rebuildMode = !bPause && tearDown;
    // Without a graph only a resume in teardown mode goes on, because it has one to build. The
    // Pause and Run calls below rely on this check for a non-null graph.
    if (!m_pGraphBuilder && !rebuildMode)
        return;

    if (bPause) {
        if (tearDown)
            ClearGraphs();
        else
            m_pGraphBuilder->Pause();
    } else if (!tearDown) {
        m_pGraphBuilder->Run();
    } else if (!m_pGraphBuilder) {
        // After a stream error the rebuild is the quiet recovery.
        if (m_bCaptureLost)
            RecoverCapture();
        else
            InitStillGraph();
    }
}

// Repeated calls do nothing. m_pCapFilter is a plain pointer, so it is nulled together with the
// graph; FrameDueSoon and ApplyCameraControls test it to learn whether a camera is there.
void StillCamera::ClearGraphs()
{
    if (!m_pGraphBuilder)
        return;
    m_pGraphBuilder->Stop();
    m_pGraphBuilder->SetLiveViewVisible(false);
    m_pGraphBuilder.reset();
    m_pCapFilter = nullptr;
}

void StillCamera::OnCaptureEvent(unsigned generation, const CaptureEvent& event)
{
    if (generation != m_nGraphGeneration || !m_pGraphBuilder)
        return; // a report from a graph already gone
    const std::string detail = event.detail.empty() ? "" : "; " + event.detail;
    if (event.kind == CaptureEvent::Kind::Warning) {
        // A camera that repeats itself is logged once per start, not for
        // months.
        if (m_warnings.insert(event.text + detail).second)
            log_success("WARNING", "Capture warning (" + event.text + detail + ")");
        // A warning leaves the graph running; only the other events go on to tear it down.
        return;
    }
    if (m_bCaptureLost)
        return;
    log_success("ERROR", "Capture stopped (" + event.text + detail + ")");
    ClearGraphs();
    m_bCaptureLost = true;
}

void StillCamera::FrameDueSoon()
{
    if (m_pCapFilter)
        m_pCapFilter->WantFrame();
}

bool StillCamera::RecoverCapture()
{
    if (!m_bCaptureLost)
        return true;
    ClearGraphs();
    m_bQuietCapture = true;
    const bool built = InitStillGraph();
    m_bQuietCapture = false;
    if (!built) {
        ClearGraphs(); // the next grab starts from scratch
        // Set only by RetryCaptureAtEachGrab, after a failed build. A loss from a running graph
        // was logged when it happened, so its failed retries stay silent.
        if (m_bRetryNoteDue) {
            m_bRetryNoteDue = false;
            std::string reason = m_strCaptureFailure.simplified().toStdString();
            log_success("ERROR", "Capture not available (" + reason + "), trying again at each grab");
        }
        return false;
    }
    m_bRetryNoteDue = false;
    m_bCaptureLost = false;
    log_success("", Now() + " : Capture restarted");
    // A camera that came late or came back brings back the grab buttons.
    emit captureAvailable(true);
    return true;
}

int32_t StillCamera::WakeAhead() const
{
    const int32_t ms = m_settings.applied.settleMs;
    // Rounds up to whole countdown seconds: 1500 ms gives 2, 1000 ms gives 1. Zero or less gives
    // 0, where Tick wakes the camera as it arms the grab.
    return ms > 0 ? (ms + 999) / 1000 : 0;
}

void StillCamera::RetryCaptureAtEachGrab()
{
    ClearGraphs();
    if (m_bCaptureLost)
        return; // a loss already logged
    m_bCaptureLost = true;
    m_bRetryNoteDue = true;
}

void StillCamera::ApplyCameraControls()
{
    const std::string& id = m_settings.working.deviceId;
    if (!m_pCapFilter || id.empty())
        return;
    const StoredControls stored = ParseStoredControls(platform::GetProfileString(kCameraControlsSection, id, ""));
    if (stored.empty())
        return;
    const std::string node = m_pCapFilter->V4l2DevicePath();
    std::unique_ptr<V4l2ControlSet> device = node.empty() ? nullptr : OpenV4l2Controls(node);
    if (!device) {
        log_success("WARNING", "Camera settings not applied (cannot open " + (node.empty() ? id : node) + ")");
        return;
    }
    ApplyStoredControls(*device, stored, [this](const std::string& text) { log_success("WARNING", text); });
}
