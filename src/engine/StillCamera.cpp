#include "engine/StillCamera.h"

#include "output/ArchiveCopies.h"
#include "output/SaveQueue.h"
#include "output/UploadQueue.h"
#include "platform/LastError.h"
#include "platform/Memory.h"
#include "platform/store/Profile.h"
#include "platform/store/SettingsWarnings.h"
#include "settings/CDibImage.h"
#include "res/Message.h"
#include "settings/Settings.h"

#include <QMetaMethod>
#include <QTimerEvent>

#include <cerrno>

namespace {

QString Utf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

StillCamera::StillCamera(Settings& settings, QObject* parent) : QObject(parent), m_settings(settings)
{
    m_log.SetSink([this](const std::string& line) { emit logLine(Utf8(line)); });
    // From the streaming thread: the delivery runs here, on this object's thread.
    grabberCB.SetNotifyTarget(this);
}

StillCamera::~StillCamera()
{
    End();
    grabberCB.SetNotifyTarget(nullptr);
    platform::SetSettingsWarningSink(nullptr);
}

bool StillCamera::Start()
{
    grabberCB.ClearCaptureInfo();
    // Settings problems found before the log had a listener appear now, in order.
    platform::SetSettingsWarningSink([this](const std::string& text) { log_success("WARNING", text); });
    m_bPaused = false;
    m_nCountdown = kFirstGrabAfter;

    // A camera that is missing or busy now may come later: the countdown
    // runs anyway and each grab tries again. (The list is made afresh each
    // time: a device monitor kept started would answer from its providers'
    // own lists, which miss a restarted PipeWire daemon.)
    const bool built = InitStillGraph();
    if (!built) {
        ShowError(QT_TRANSLATE_NOOP("StillCamera", "Failed to initialize Grabber!"));
        RetryCaptureAtEachGrab();
    }
    StartCountdown();
    m_strCaption = Utf8(m_settings.applied.captionText);
    RefreshLogo();
    return built;
}

uint32_t StillCamera::Interval() const
{
    return m_settings.applied.uploadInterval;
}

void StillCamera::StartCountdown()
{
    if (!m_bEnded && !m_timer.isActive())
        m_timer.start(1000, this);
}

bool StillCamera::event(QEvent* e)
{
    grabberCB.AcquirePosted();
    if (e->type() != CSampleGrabberCB::kFrameTakenEvent)
        return QObject::event(e);
    OnFrameCaptured();
    return true;
}

void StillCamera::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == m_timer.timerId())
        Tick();
    else
        QObject::timerEvent(e);
}

void StillCamera::Tick()
{
    if (m_bPaused)
        return;
    --m_nCountdown;
    if (m_nCountdown < 0) {
        m_timer.stop();
        if (!m_bUnattended)
            GrabNow();
        m_nCountdown = static_cast<int32_t>(Interval());
        StartCountdown();
    } else if (m_nCountdown == 0 && m_bUnattended) {
        RecoverCapture();
        PauseGraphs(false);
        grabberCB.ArmGrab();
        emit grabArmedUnattended();
    } else if (m_bUnattended && m_nCountdown == WakeAhead()) {
        // The camera, paused or closed between grabs, settles before its grab.
        RecoverCapture();
        PauseGraphs(false);
    }
    if (m_nCountdown == 1)
        FrameDueSoon();
    emit countdownChanged(m_nCountdown);
}

void StillCamera::GrabNow()
{
    RecoverCapture();
    FrameDueSoon();
    m_nCountdown = static_cast<int32_t>(Interval());
    emit countdownChanged(m_nCountdown);
    if (m_bUnattended)
        PauseGraphs(false);
    grabberCB.ArmGrab();
}

void StillCamera::SetUnattended(bool unattended)
{
    m_bUnattended = unattended;
    PauseGraphs(unattended);
}

void StillCamera::SetPreviewTarget(platform::PreviewTarget* target, QSize size)
{
    m_pPreview = target;
    m_previewSize = size;
}

void StillCamera::SettingsApplied(bool captureChanged)
{
    if (captureChanged) {
        ClearGraphs();
        grabberCB.ClearCaptureInfo();
        emit grabCleared();
        if (!InitStillGraph()) {
            ShowError(QT_TRANSLATE_NOOP("StillCamera", "Failed to initialize Grabber!"));
            RetryCaptureAtEachGrab();
        } else {
            // A camera that works again brings back the grab buttons and, if
            // the first build failed, the countdown that never started.
            emit captureAvailable(true);
            // The chosen camera's id, found by the build, is kept with the
            // settings just saved.
            platform::FlushProfile();
        }
        StartCountdown();
    }
    RefreshLogo();
    m_strCaption = Utf8(m_settings.applied.captionText);
    // Shown from the next second on.
    m_nCountdown = static_cast<int32_t>(Interval());
}

void StillCamera::End()
{
    // Quit, Exit and SIGTERM end here. A save being written is finished (no
    // grab is left half-written under its name), a waiting one dropped; a
    // stalled upload must not hold them.
    m_bEnding = true;
    m_pSaves.reset();
    m_pUploads.reset();
    m_pArchive.reset();
    ClearGraphs();
    m_timer.stop();
    m_bEnded = true;
}

void StillCamera::ShowError(const res::Message& text)
{
    emit captureAvailable(false);
    // Nobody to show it to: the log says it.
    if (!isSignalConnected(QMetaMethod::fromSignal(&StillCamera::problem)))
        log_success("ERROR", text.English().toStdString());
    else
        emit problem(text);
}

void StillCamera::ShowError(const char* text)
{
    ShowError(res::Message("StillCamera", text));
}

void StillCamera::RefreshLogo()
{
    const std::string& path = m_settings.applied.logoFilename;
    std::string why;
    m_pLogo = LoadLogoImage(path, &why);
    // Otherwise the grabs would just lack the logo, with nothing saying why.
    if (!m_pLogo && !path.empty())
        log_success("WARNING", "Couldn't load logo " + path + " (" + why + ")");
    // An image that brings its own transparency keeps it.
    if (m_pLogo && m_settings.applied.makeTrans && m_pLogo->GetTransIndex() == -1)
        MakeTransFromTopLeft(m_pLogo.get());
}

void StillCamera::OnFrameCaptured()
{
    std::lock_guard<std::recursive_mutex> lock(grabberCB.cbLock);
    if (const long lost = grabberCB.TakeLostFrameBytes()) {
        platform::SetLastError(ENOMEM);
        log_error("ERROR", "Couldn't take a frame of " + std::to_string(lost) + " bytes");
    } else if (grabberCB.cb.pBuffer) {
        // The save thread takes the record's buffer rather than a copy.
        // A frame nobody paints is not kept until the next grab; one the
        // window paints comes back to the record once it is saved. Meanwhile
        // the grabber, given no buffer back, allocates the next one when it
        // is wanted.
        CaptureInfo& cb = grabberCB.cb;
        uint8_t* const bits = cb.pBuffer.get();
        const long size = cb.bufferSize, capacity = cb.bufferCapacity;
        std::unique_ptr<uint8_t[]> frame = std::move(cb.pBuffer);
        cb.bufferCapacity = 0;
        Deliver(bits, size, std::move(frame), capacity, m_bKeepLastGrab);
        if (!m_bKeepLastGrab)
            cb = CaptureInfo{};
    }
    // Once a grab: a few hundred page faults later against megabytes kept
    // resident for months.
    platform::ReturnFreeMemory();
}

bool StillCamera::WaitForSavesIdle(std::chrono::milliseconds timeout)
{
    return !m_pSaves || m_pSaves->WaitForIdle(timeout);
}

bool StillCamera::WaitForUploadsIdle(std::chrono::milliseconds timeout)
{
    // The saves hand their grabs to the uploads.
    return WaitForSavesIdle(timeout) && (!m_pUploads || m_pUploads->WaitForIdle(timeout));
}

bool StillCamera::WaitForArchiveIdle(std::chrono::milliseconds timeout)
{
    return !m_pArchive || m_pArchive->WaitForIdle(timeout);
}
