#pragma once

#include "platform/ui/CDialogBase.h"
#include "res/Message.h"
#include "res/ResourceIds.h"

#include <QIcon>
#include <QImage>
#include <QString>
#include <memory>
#include <mutex>

class CSetupDlg;
class Settings;
class CSystemTray;
class QContextMenuEvent;
class QListWidget;
class QProgressBar;
class StillCamera;

namespace platform {
class PreviewWidget;
}

// The main window, one face of the still camera: live view, last grab,
// countdown, activity log, caption; the tray while minimised. It shows what
// the camera tells and sends it the user's commands.
class CVornetCamDlg : public platform::CDialogBase {
    Q_OBJECT
public:
    explicit CVornetCamDlg(QWidget* parent = nullptr);
    ~CVornetCamDlg() override;

    // The still camera behind the window; made with the window.
    StillCamera& Camera() const { return *m_pCamera; }
    bool HasCamera() const { return m_pCamera != nullptr; }

    // ---- commands ----
    void OnSnap();
    void OnPause();
    void OnSetup();
    void OnAbout();
    void OnAdjustcamera();
    void OnSTRestore();
    void OnSTExit();

    // ---- window ----
    // The window's own minimise and restore (and the About item of the
    // context menu).
    enum class SysCommand { Minimize, Restore, About };
    void OnSysCommand(SysCommand command);
    // `text` is an English source text of the engine's ("StillCamera"):
    // the box shows its translation.
    void ShowError(const QString& text);
    void ShowError(const res::Message& text);
    // "&Grab and Upload", "&Pause" and "&Adjust Camera...": they need a
    // working capture graph.
    void EnableGrabControls(bool enable);
    void ShowCountdown();
    void UpdateWindowVisibility();
    void UpdateTrayIcon();
    bool DestroyWindow();

    // ---- members ----
    // The settings record: the camera reads it, Setup edits a copy of it.
    std::unique_ptr<Settings> m_pSettings;
    CSetupDlg* m_pSetup = nullptr;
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
    // The live view, in the video pane.
    platform::PreviewWidget* m_pPreview = nullptr;
    // The last grab scaled to the grab pane, as painted.
    QImage m_grabPreview;

    static constexpr int kGrabControls[] = {res::IDC_GRAB_AND_UPLOAD, res::IDC_PAUSE, res::IDC_ADJUST_CAMERA};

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

    // The countdown bar runs from 0 to N.
    void SetProgressRange();
    // Makes the tray icon wiggle for a grab armed while minimised.
    void StartTrayWiggle();
    // The camera's signals, shown.
    void ConnectCamera();
    void AppendLogLine(const QString& line);

    // The grab pane's picture of the newest grab, made on the camera's save
    // thread and taken here by the next paint: a grab whose picture was not
    // painted yet is skipped for the newer one.
    void TakeNextGrabPreview();
    std::mutex m_nextGrabMutex;
    QImage m_nextGrabPreview;        // guarded by m_nextGrabMutex
    bool m_bGrabPreviewPosted = false; // guarded by m_nextGrabMutex: an update is on its way

    std::unique_ptr<StillCamera> m_pCamera;
};
