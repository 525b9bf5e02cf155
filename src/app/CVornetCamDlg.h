#pragma once

#include "capture/CaptureTypes.h"
#include "platform/ui/CDialogBase.h"
#include "res/ResourceIds.h"

#include <QIcon>
#include <QImage>
#include <QString>
#include <memory>

class ArchiveKeeper;
class CSetupDlg;
class CDibImage;
class CSystemTray;
class QContextMenuEvent;
class QListWidget;
class QProgressBar;
class UploadQueue;

// The main window: live view, last grab, countdown, activity log, caption.
class CVornetCamDlg : public platform::CDialogBase {
    Q_OBJECT
public:
    using HRESULT = platform::HRESULT;
    using BOOL = int; // a 32-bit flag, as m_bPaused is stored

    explicit CVornetCamDlg(QWidget* parent = nullptr);
    ~CVornetCamDlg() override;

    // ---- grab cycle ----
    void OnSnap();
    void OnPause();
    void ShowCountdown();
    void OnTimer(unsigned id) override;
    intptr_t WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam) override;

    // ---- window ----
    void OnSysCommand(unsigned command);
    void OnSTRestore();
    void OnSTExit();
    void ShowError(const QString& text);
    // "&Grab and Upload", "&Pause" and "&Adjust Camera...": they need a
    // working capture graph.
    void EnableGrabControls(bool enable);
    void OnSetup();
    void OnAbout();
    void UpdateWindowVisibility();
    void UpdateTrayIcon();
    bool DestroyWindow();

    // ---- capture (implemented by the capture layer) ----
    HRESULT InitStillGraph();
    HRESULT PauseGraphs(BOOL bPause);
    void ClearGraphs();
    void OnAdjustcamera();

    // ---- members ----
    std::shared_ptr<platform::CaptureGraph> m_pGraphBuilder;
    std::shared_ptr<platform::FrameGrabber> m_pSampleGrabber;
    platform::CaptureFilter* m_pCapFilter = nullptr;
    CSetupDlg* m_pSetup = nullptr;
    std::unique_ptr<CDibImage> m_pLogo;
    int32_t m_nCountdown = 0;
    BOOL m_bPaused = 0;
    QProgressBar* m_progress = nullptr;
    QListWidget* m_lbLog = nullptr;
    QString m_strCountdown;
    QWidget* m_videoPane = nullptr;
    QWidget* m_grabPane = nullptr;
    QString m_strCaption;
    QIcon m_hIcon;
    bool m_bMinimised = false;
    CSystemTray* m_pTray = nullptr;
    unsigned m_uTrayMsg = 0;
    // The last grab scaled to the grab pane, made at each delivery.
    QImage m_grabPreview;
    // The uploads of the grabs, off the main thread; made by the first one.
    // Ended (a running upload aborted) when the window is destroyed.
    std::unique_ptr<UploadQueue> m_pUploads;
    // The archive copies, pruned off the main thread; made by the first one.
    std::unique_ptr<ArchiveKeeper> m_pArchive;

    static constexpr unsigned kCountdownTimer = 1234;
    static constexpr int kGrabControls[] = {res::IDC_GRAB_AND_UPLOAD, res::IDC_PAUSE, res::IDC_ADJUST_CAMERA};
    static constexpr unsigned SC_MINIMIZE = 0xF020;
    static constexpr unsigned SC_RESTORE = 0xF120;

    // ---- capture layer extras (owned by the capture layer) ----
    // The capture device the graph uses; the device list is rebuilt on the way.
    void GetDefaultCapDevice(std::shared_ptr<platform::CaptureFilter>* ppCap);
    static HRESULT FindPinByDirection(platform::CaptureFilter* filter, platform::PinDirection direction, int index,
                                      std::shared_ptr<platform::CapturePin>* ppPin);
    static platform::CapturePin* FindInputPin(platform::CaptureFilter* filter, int index);
    static platform::CapturePin* FindOutputPin(platform::CaptureFilter* filter, int index);
    // Before each grab: rebuilds a graph that a stream error took down.
    // Quiet (no message boxes); logs once when capture works again.
    bool RecoverCapture();
    // After a failed build: the grabs retry quietly; the first retry that
    // fails says so in the log, once.
    void RetryCaptureAtEachGrab();
    // Minimised, the countdown second at which a paused or closed camera is
    // woken, so that it has settled by the grab; 0 with no settle time.
    int32_t WakeAhead() const;
    // Sets the camera settings stored for the camera in use (after a build).
    void ApplyCameraControls();
    // GUI thread, queued from the streaming thread: the running graph failed.
    void OnCaptureStreamError(unsigned generation, const std::string& text);

    std::string m_strWantedDevice;
    bool m_bCaptureLost = false;       // a stream error took the graph down
    bool m_bRetryNoteDue = false;      // the next failed retry is logged
    bool m_bQuietCapture = false;      // build failures are not shown (recovery)
    QString m_strCaptureFailure;       // the last build failure's text
    unsigned m_nGraphGeneration = 0;   // counts builds; tells a stale error report

protected:
    bool OnInitDialog() override;
    void DoDataExchange(platform::CDataExchange* pDX) override;
    bool OnCommand(int id) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    // Paints the last grab into the grab pane, or black before the first.
    void PaintGrabPane();
    void OnOK() override;
    void OnCancel() override;

    // The countdown's N: the applied FTP/UploadInterval.
    uint32_t Interval() const;
    // The countdown bar runs from 0 to N.
    void SetProgressRange();
    // Makes the tray icon wiggle for a grab armed while minimised.
    void StartTrayWiggle();
    // Reloads m_pLogo from the applied Logo/Filename.
    void RefreshLogo();
};
