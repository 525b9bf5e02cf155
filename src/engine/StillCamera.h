#pragma once

#include "engine/CSampleGrabberCB.h"
#include "output/ActivityLog.h"

#include <QBasicTimer>
#include <QObject>
#include <QSize>
#include <QString>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class ArchiveKeeper;
class CDibImage;
class SaveQueue;
class Settings;
class UploadQueue;

namespace platform {
class CameraSource;
class CaptureSession;
class PreviewTarget;
struct CaptureEvent;
} // namespace platform

namespace res {
class Message;
}

// The still camera, without any window: the capture graph, the countdown,
// the hand-off of the grabbed frame, its processing, its delivery (save,
// archive, upload) and the activity log. Whoever shows it (the main window,
// or nobody in the service) listens to its signals and sends it commands.
// Everything runs on the thread that made it, but BufferCB.
class StillCamera : public QObject {
    Q_OBJECT
public:
    // `settings` must outlive the camera.
    explicit StillCamera(Settings& settings, QObject* parent = nullptr);
    ~StillCamera() override;

    // ---- commands ----
    // Builds the capture graph and starts the countdown, 3 s to the first
    // grab. A camera that cannot be started is reported (problem), and each
    // grab tries again. False in that case.
    bool Start();
    // Grabs at once; the countdown starts over.
    void GrabNow();
    void SetPaused(bool paused) { m_bPaused = paused; }
    bool Paused() const { return m_bPaused; }
    // Nobody sees the live view (the window minimised or in the tray): the
    // camera rests between grabs and is woken ahead of each.
    void SetUnattended(bool unattended);
    bool Unattended() const { return m_bUnattended; }
    // The live view's frames go to `target`, made in `size`; null (the
    // default) renders no live view and decodes only the grabbed frames.
    // Takes effect at the next graph build.
    void SetPreviewTarget(platform::PreviewTarget* target, QSize size);
    // Whether the grabbed frame stays in the record after its delivery, for
    // a face that paints it (the default: released, so that nothing of the
    // camera's size stays resident between grabs).
    void SetKeepLastGrab(bool keep) { m_bKeepLastGrab = keep; }
    // Makes the picture of each processed grab for a face that shows it. It
    // is called on the thread that saves the grabs, never the one that runs
    // the window, with `bits` valid during the call only; it must not touch
    // widgets. Set it before Start.
    using GrabPicture = std::function<void(const uint8_t* bits, const BITMAPINFOHEADER& bih)>;
    void SetGrabPicture(GrabPicture picture) { m_grabPicture = std::move(picture); }
    // The caption the grabs carry, as the window shows it (the applied
    // Caption/Text until it is changed there).
    void SetCaption(const QString& caption) { m_strCaption = caption; }
    const QString& Caption() const { return m_strCaption; }
    // After Setup's OK: rebuilds the graph when the camera or its size
    // changed, reloads the logo and restarts the countdown.
    void SettingsApplied(bool captureChanged);
    // Ends: a running upload aborted, the graph stopped, the countdown stopped.
    void End();

    // ---- the countdown ----
    // One second passed: the countdown timer calls it.
    void Tick();
    int32_t Countdown() const { return m_nCountdown; }
    // The countdown's N: the applied FTP/UploadInterval.
    uint32_t Interval() const;
    bool CountdownRunning() const { return m_timer.isActive(); }
    // Stops the countdown's timer: who calls Tick drives the grab cycle
    // (tests, benchmarks).
    void StopCountdown() { m_timer.stop(); }

    // ---- the capture graph ----
    bool CaptureRunning() const { return m_pGraphBuilder != nullptr; }
    bool CaptureLost() const { return m_bCaptureLost; }
    // The camera in use; null without a graph.
    platform::CameraSource* CaptureDevice() const { return m_pCapFilter; }
    const std::shared_ptr<platform::CaptureSession>& Graph() const { return m_pGraphBuilder; }
    // A camera that tells its formats only once it plays (its size is what
    // it sends); its own settings dialogs need a stopped graph.
    bool OldStyleDevice() const { return m_bLateFormats; }
    // Builds and runs the graph; false with the failure reported.
    bool InitStillGraph();
    // Pauses (or resumes) the graph; with Grabber/WorkaroundPause it is torn
    // down and rebuilt instead.
    void PauseGraphs(bool pause);
    void ClearGraphs();
    // Before each grab: rebuilds a graph that a stream error took down.
    // Quiet (no problem reported); logs once when capture works again.
    bool RecoverCapture();
    // Sets the camera settings stored for the camera in use (after a build).
    void ApplyCameraControls();
    // After a failed build: the grabs retry quietly; the first retry that
    // fails says so in the log, once.
    void RetryCaptureAtEachGrab();
    // The capture device the graph uses; the device list is rebuilt on the way.
    void GetDefaultCapDevice(std::shared_ptr<platform::CameraSource>* ppCap);
    // The camera the settings name, as the last device choice read it.
    std::string m_strWantedDevice;
    // The camera the settings name when it is missing while others are
    // present (the last device choice); empty otherwise.
    std::string m_strMissingCamera;
    // A grab is due shortly: the camera is told, so that a source which
    // does not decode every frame has a whole picture ready.
    void FrameDueSoon();

    // ---- the grab ----
    // The frame the streaming thread took is delivered (posted by BufferCB).
    void OnFrameCaptured();
    // The delivery sequence of one grabbed frame: processing here, then the
    // grab's picture, save and archive copy on the save thread, then its
    // upload (once the save is complete) on the upload thread. The frame is
    // copied for the save thread; the caller keeps it. Always 0.
    long CopyBitmap(double sampleTime, uint8_t* pBuffer, long bufferLen);
    // Processing steps of the delivery, on the frame in place.
    static void ImproveImage(const BITMAPINFOHEADER& bih, uint8_t* pBits);
    void DrawCaptionToBits(const BITMAPINFOHEADER& bih, uint8_t* pBits);

    Settings& GetSettings() const { return m_settings; }
    ActivityLog& Log() { return m_log; }
    void log_success(std::string level, std::string text) { m_log.log_success(std::move(level), std::move(text)); }
    void log_error(std::string level, std::string text) { m_log.log_error(std::move(level), std::move(text)); }
    const CDibImage* Logo() const { return m_pLogo.get(); }

    // Wait until the saves (the saves and uploads, the archive pruning) have
    // ended and their lines are logged; true at once without any. For tests
    // and benchmarks.
    bool WaitForSavesIdle(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool WaitForUploadsIdle(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool WaitForArchiveIdle(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // The hand-off of the grabbed frame and its record.
    CSampleGrabberCB grabberCB;

    // ---- the grab cycle's state (tests set it directly) ----
    int32_t m_nCountdown = 0;
    bool m_bPaused = false;
    bool m_bUnattended = false;
    bool m_bCaptureLost = false;       // a stream error took the graph down
    bool m_bRetryNoteDue = false;      // the next failed retry is logged
    std::unique_ptr<CDibImage> m_pLogo;

    static constexpr int kFirstGrabAfter = 3; // seconds from the start

signals:
    // Every activity-log line, in order, as it is made.
    void logLine(const QString& line);
    // The countdown changed (each second, and when it starts over).
    void countdownChanged(int seconds);
    // The record was emptied with the graph (another camera or size).
    void grabCleared();
    // A problem a desktop shows in a message box; with nobody to show it,
    // it is logged. A window shows it in its language.
    void problem(const res::Message& text);
    // Whether the camera works: grab, pause and adjust need it.
    void captureAvailable(bool available);
    // A grab was armed while nobody watches.
    void grabArmedUnattended();

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void ShowError(const res::Message& text);
    void ShowError(const char* text);
    void RefreshLogo();
    void StartCountdown();
    // Minimised, the countdown second at which a paused or closed camera is
    // woken, so that it has settled by the grab; 0 with no settle time.
    int32_t WakeAhead() const;
    // The streaming thread's report that the running graph failed or warned.
    void OnCaptureEvent(unsigned generation, const platform::CaptureEvent& event);
    // What the save thread needs of one grab, taken when it is handed over.
    struct SaveJob;
    // The delivery, with the record's buffer (`capacity` bytes) handed over
    // when `own` holds it, else with a copy of the frame. With `giveBack` the
    // buffer returns to the record once saved, unless the record moved on.
    void Deliver(uint8_t* pBuffer, long bufferLen, std::unique_ptr<uint8_t[]> own, long capacity = 0,
                 bool giveBack = false);
    void ReturnToRecord(uint64_t delivery, std::unique_ptr<uint8_t[]> buffer, long capacity);
    // On the save thread: the picture, the save, the archive copy; returns
    // the upload's hand-off, run on the main thread once the save's lines are
    // logged.
    std::function<void()> Save(SaveJob& job);
    // A buffer for the copy of a frame of `bytes`: the last one given back
    // when it is large enough. Null when the memory does not hold it.
    std::unique_ptr<uint8_t[]> TakeFrameBuffer(size_t bytes, size_t* capacity);
    void GiveBackFrameBuffer(std::unique_ptr<uint8_t[]> buffer, size_t capacity);

    Settings& m_settings;
    ActivityLog m_log;
    QBasicTimer m_timer;
    bool m_bEnded = false;
    bool m_bKeepLastGrab = false;
    QString m_strCaption;

    std::shared_ptr<platform::CaptureSession> m_pGraphBuilder;
    platform::CameraSource* m_pCapFilter = nullptr;
    std::set<std::string> m_warnings;  // logged since the last build
    platform::PreviewTarget* m_pPreview = nullptr;
    QSize m_previewSize{240, 197};
    bool m_bLateFormats = false;

    bool m_bVirtualCameraNoted = false; // the log said the virtual cameras stand in
    bool m_bQuietCapture = false;      // build failures are not reported (recovery)
    QString m_strCaptureFailure;       // the last build failure's text
    unsigned m_nGraphGeneration = 0;   // counts builds; tells a stale error report

    GrabPicture m_grabPicture;
    uint64_t m_nDeliveries = 0; // counts the deliveries: tells a record that moved on
    bool m_bEnding = false; // End runs: saved grabs are not uploaded any more

    // One spare buffer for the copies of the frames handed to the save
    // thread, so that a grab does not fault in megabytes of fresh pages.
    std::mutex m_spareMutex;
    std::unique_ptr<uint8_t[]> m_spare;
    size_t m_spareCapacity = 0;

    // The uploads of the grabs, off the main thread; made by the first one.
    std::unique_ptr<UploadQueue> m_pUploads;
    // The archive copies, pruned off the main thread; made on this thread by
    // the first grab that asks for one, used by the save thread.
    std::unique_ptr<ArchiveKeeper> m_pArchive;
    // The saves of the grabs, off the main thread; made by the first one.
    // Last: ended first, while everything its saves use still stands.
    std::unique_ptr<SaveQueue> m_pSaves;
};
