#include "app/CVornetCamDlg.h"

#include "app/CSampleGrabberCB.h"
#include "app/CSystemTray.h"
#include "output/ArchiveCopies.h"
#include "output/UploadQueue.h"
#include "platform/LastError.h"
#include "platform/Memory.h"
#include "platform/store/Profile.h"
#include "platform/store/SettingsWarnings.h"
#include "res/DialogTemplates.h"
#include "settings/CDibImage.h"
#include "settings/CSetupDlg.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

QString Utf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

CVornetCamDlg::CVornetCamDlg(QWidget* parent) : platform::CDialogBase(res::IDD_VORNETCAM_DIALOG, parent)
{
    // A private number standing in for the registered tray message.
    m_uTrayMsg = 0xC000 + 0x101;
    m_hIcon = res::LoadIcon(res::IDI_MAINFRAME);
}

CVornetCamDlg::~CVornetCamDlg()
{
    // While the log and the owner link still stand, for the last lines.
    m_pUploads.reset();
    m_pArchive.reset();
    if (hwndNotify.load() == this)
        hwndNotify.store(nullptr);
    if (grabberCB.pOwner == this) {
        grabberCB.pOwner = nullptr;
        platform::SetSettingsWarningSink(nullptr);
    }
}

void CVornetCamDlg::DoDataExchange(platform::CDataExchange* pDX)
{
    m_progress = Item<QProgressBar>(res::IDC_COUNTDOWN_BAR);
    m_lbLog = Item<QListWidget>(res::IDC_ACTIVITY_LOG);
    auto* countdown = Item<QLineEdit>(res::IDC_COUNTDOWN);
    auto* caption = Item<QLineEdit>(res::IDC_CAPTION);
    m_videoPane = GetDlgItem(res::IDC_VIDEO_PANE);
    m_grabPane = GetDlgItem(res::IDC_GRAB_PANE);
    if (pDX->m_bSaveAndValidate) {
        if (countdown)
            m_strCountdown = countdown->text();
        if (caption)
            m_strCaption = caption->text();
    } else {
        if (countdown && countdown->text() != m_strCountdown)
            countdown->setText(m_strCountdown);
        if (caption && caption->text() != m_strCaption)
            caption->setText(m_strCaption);
    }
}

uint32_t CVornetCamDlg::Interval() const
{
    return m_pSetup ? m_pSetup->m_applied.nUploadInterval : 60;
}

bool CVornetCamDlg::OnInitDialog()
{
    setWindowIcon(m_hIcon);
    if (m_grabPane)
        m_grabPane->installEventFilter(this);
    // Boxes without a label of their own, named for screen readers.
    if (QWidget* caption = GetDlgItem(res::IDC_CAPTION))
        caption->setAccessibleName(QStringLiteral("Caption text"));
    if (QWidget* countdown = GetDlgItem(res::IDC_COUNTDOWN))
        countdown->setAccessibleName(QStringLiteral("Countdown"));
    if (QWidget* log = GetDlgItem(res::IDC_ACTIVITY_LOG))
        log->setAccessibleName(QStringLiteral("Activity log"));

    ClearCaptureInfo();
    hwndNotify.store(this, std::memory_order_release);
    grabberCB.pOwner = this;
    // Settings problems found before the log existed appear now, in order.
    platform::SetSettingsWarningSink([](const std::string& text) { grabberCB.log_success("WARNING", text); });

    m_pCapFilter = nullptr;
    m_bPaused = 0;

    m_pSetup = new CSetupDlg(this);

    m_nCountdown = 3;

    // A camera that is missing or busy now may come later: the countdown
    // runs anyway and each grab tries again.
    if (InitStillGraph() < 0) {
        ShowError(QStringLiteral("Failed to initialize Grabber!"));
        RetryCaptureAtEachGrab();
    }
    SetTimer(kCountdownTimer, 1000);

    m_strCaption = Utf8(m_pSetup->m_applied.strCaptionText);
    SetProgressRange();
    UpdateData(false);
    RefreshLogo();
    return true;
}

void CVornetCamDlg::ShowCountdown()
{
    UpdateData(true);
    m_strCountdown = QStringLiteral("%1 sec").arg(m_nCountdown);
    // The bar clamps its position to its range: QProgressBar would ignore a
    // value outside it (a countdown of 3 over an interval of 1 or 2).
    if (m_progress)
        m_progress->setValue(std::clamp(m_nCountdown, m_progress->minimum(), m_progress->maximum()));
    UpdateData(false);
}

void CVornetCamDlg::OnTimer(unsigned id)
{
    if (id != kCountdownTimer)
        return;
    if (m_bPaused)
        return;
    --m_nCountdown;
    if (m_nCountdown < 0) {
        KillTimer(kCountdownTimer);
        if (!m_bMinimised)
            OnSnap();
        m_nCountdown = static_cast<int32_t>(Interval());
        SetTimer(kCountdownTimer, 1000);
    } else if (m_nCountdown == 0 && m_bMinimised) {
        RecoverCapture();
        PauseGraphs(0);
        ArmGrab();
        StartTrayWiggle();
    } else if (m_bMinimised && m_nCountdown == WakeAhead()) {
        // The camera, paused or closed between grabs, settles before its grab.
        RecoverCapture();
        PauseGraphs(0);
    }
    ShowCountdown();
}

void CVornetCamDlg::OnSnap()
{
    RecoverCapture();
    m_nCountdown = static_cast<int32_t>(Interval());
    ShowCountdown();
    if (m_bMinimised)
        PauseGraphs(0);
    ArmGrab();
}

void CVornetCamDlg::OnPause()
{
    SetDlgItemText(res::IDC_PAUSE, m_bPaused ? QStringLiteral("Pause") : QStringLiteral("Unpause"));
    m_bPaused = !m_bPaused;
}

intptr_t CVornetCamDlg::WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam)
{
    if (message == WM_CAPTURE_BITMAP) {
        std::lock_guard<std::recursive_mutex> lock(cbLock);
        if (const long lost = TakeLostFrameBytes()) {
            platform::SetLastError(ENOMEM);
            grabberCB.log_error("ERROR", "Couldn't take a frame of " + std::to_string(lost) + " bytes");
        } else if (cb.pBuffer) {
            grabberCB.CopyBitmap(cb.sampleTime, cb.pBuffer.get(), cb.bufferSize);
        }
        // Once a grab: a few hundred page faults later against megabytes
        // kept resident for months.
        platform::ReturnFreeMemory();
    }
    return platform::CDialogBase::WindowProc(message, wParam, lParam);
}

void CVornetCamDlg::ShowError(const QString& text)
{
    EnableGrabControls(false);
    platform::MessageBox(text, QStringLiteral("Error!"));
}

void CVornetCamDlg::EnableGrabControls(bool enable)
{
    for (int id : kGrabControls)
        EnableDlgItem(id, enable);
}

bool CVornetCamDlg::OnCommand(int id)
{
    switch (id) {
    case res::IDC_GRAB_AND_UPLOAD: OnSnap(); return true;
    case res::IDC_SETUP: OnSetup(); return true;
    case res::IDC_ADJUST_CAMERA: OnAdjustcamera(); return true;
    case res::IDC_PAUSE: OnPause(); return true;
    case res::IDC_ABOUT: OnAbout(); return true;
    case res::ID_TRAY_RESTORE: OnSTRestore(); return true;
    case res::ID_TRAY_EXIT: OnSTExit(); return true;
    case res::IDM_ABOUTBOX: OnSysCommand(res::IDM_ABOUTBOX); return true;
    default: return platform::CDialogBase::OnCommand(id);
    }
}

void CVornetCamDlg::OnOK()
{
    EndDialog(QDialog::Accepted);
}

void CVornetCamDlg::OnCancel()
{
    EndDialog(QDialog::Rejected);
}

void CVornetCamDlg::OnSetup()
{
    const std::string oldSize = m_pSetup->m_strSize;
    const std::string oldDevice = m_pSetup->m_strDevice;
    BOOL wasPaused = m_bPaused;
    m_bPaused = 1;

    m_pSetup->DoModal();

    if (m_pSetup->m_strSize != oldSize || m_pSetup->m_strDevice != oldDevice) {
        ClearGraphs();
        ClearCaptureInfo();
        m_grabPreview = QImage();
        repaint();
        // Measured on X11: right after Setup closes, the window's repaint
        // does not reach the grab pane, which kept the old grab. Paint the
        // pane itself: black, the record being empty.
        if (m_grabPane)
            m_grabPane->repaint();
        if (InitStillGraph() < 0) {
            ShowError(QStringLiteral("Failed to initialize Grabber!"));
            RetryCaptureAtEachGrab();
            if (!HasTimer(kCountdownTimer))
                SetTimer(kCountdownTimer, 1000);
        } else {
            // A camera that works again brings back the grab buttons and, if
            // the first build failed, the countdown that never started.
            EnableGrabControls(true);
            // The chosen camera's id, found by the build, is kept with the
            // settings just saved.
            platform::FlushProfile();
            if (!HasTimer(kCountdownTimer))
                SetTimer(kCountdownTimer, 1000);
        }
        // The pause state from before Setup holds after a rebuild too:
        // leaving the countdown paused would silently stop all grabs.
    }

    RefreshLogo();
    m_strCaption = Utf8(m_pSetup->m_applied.strCaptionText);
    m_bPaused = wasPaused;
    m_nCountdown = static_cast<int32_t>(Interval());
    SetProgressRange();
    UpdateData(false);
}

void CVornetCamDlg::SetProgressRange()
{
    // The whole interval: a hand-written one above 65535 must not wrap.
    if (m_progress)
        m_progress->setRange(0, static_cast<int>(std::min<uint32_t>(Interval(), INT_MAX)));
}

void CVornetCamDlg::OnAbout()
{
    platform::CDialogBase about(res::IDD_ABOUTBOX, this);
    about.DoModal();
}

void CVornetCamDlg::OnSysCommand(unsigned command)
{
    if ((command & 0xFFF0) == res::IDM_ABOUTBOX) {
        OnAbout();
        return;
    }
    const bool wasMinimised = m_bMinimised;
    if (command == SC_MINIMIZE)
        m_bMinimised = true;
    else if (command == SC_RESTORE)
        m_bMinimised = false;
    if (m_bMinimised != wasMinimised) {
        UpdateTrayIcon();
        UpdateWindowVisibility();
    }
}

void CVornetCamDlg::changeEvent(QEvent* e)
{
    platform::CDialogBase::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange)
        return;
    // The window manager's minimise and restore arrive as state changes.
    const bool minimised = windowState() & Qt::WindowMinimized;
    if (minimised && !m_bMinimised)
        OnSysCommand(SC_MINIMIZE);
    else if (!minimised && m_bMinimised && isVisible() && !m_pTray)
        OnSysCommand(SC_RESTORE);
}

void CVornetCamDlg::contextMenuEvent(QContextMenuEvent* e)
{
    // The window manager's menu cannot be extended here; the window's own
    // context menu carries the About item instead.
    QMenu menu;
    QAction* about = menu.addAction(QString::fromUtf8(res::LoadStringResource(res::IDS_ABOUTBOX)));
    if (menu.exec(e->globalPos()) == about)
        OnSysCommand(res::IDM_ABOUTBOX);
}

void CVornetCamDlg::UpdateWindowVisibility()
{
    if (m_bMinimised) {
        // Without a tray icon there would be no way back to a hidden window:
        // it then stays minimised in the taskbar instead.
        if (m_pTray && m_pTray->m_bIconAdded)
            hide();
        else if (!(windowState() & Qt::WindowMinimized))
            showMinimized();
        PauseGraphs(1);
    } else {
        if (windowState() & Qt::WindowMinimized)
            setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        PauseGraphs(0);
    }
}

void CVornetCamDlg::UpdateTrayIcon()
{
    if (m_bMinimised && !m_pTray) {
        if (!CSystemTray::IsAvailable())
            return;
        m_pTray = new CSystemTray(this);
        m_pTray->AddIcon(this, m_uTrayMsg, QStringLiteral("Vornet Cam"), m_hIcon, res::IDR_TRAY_MENU);
        m_pTray->SetDefaultMenuItem(res::ID_TRAY_RESTORE, false);
    } else if (!m_bMinimised && m_pTray) {
        // Later: the tray may be the sender of the command that got us here.
        m_pTray->StopWiggle();
        m_pTray->DeleteIcon();
        m_pTray->deleteLater();
        m_pTray = nullptr;
    }
}

void CVornetCamDlg::StartTrayWiggle()
{
    if (!m_pTray)
        return;
    m_pTray->LoadIconRange(res::IDI_MAINFRAME, res::IDI_MIRRORED);
    m_pTray->StartWiggle(250, 1);
}

void CVornetCamDlg::OnSTRestore()
{
    PauseGraphs(0);
    showNormal();
    m_bMinimised = false;
    UpdateTrayIcon();
    UpdateWindowVisibility();
}

void CVornetCamDlg::OnSTExit()
{
    OnCancel();
}

bool CVornetCamDlg::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_grabPane && e->type() == QEvent::Paint) {
        PaintGrabPane();
        return true;
    }
    return platform::CDialogBase::eventFilter(watched, e);
}

void CVornetCamDlg::PaintGrabPane()
{
    QPainter p(m_grabPane);
    const QRect r = m_grabPane->rect();
    bool haveFrame;
    {
        std::lock_guard<std::recursive_mutex> lock(cbLock);
        haveFrame = grabberCB.bSnapped && cb.pBuffer;
    }
    if (!haveFrame || m_grabPreview.isNull()) {
        p.fillRect(r, Qt::black);
        return;
    }
    if (m_grabPreview.size() != r.size())
        m_grabPreview = m_grabPreview.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    p.drawImage(r.topLeft(), m_grabPreview);
}

void CVornetCamDlg::RefreshLogo()
{
    const std::string& path = m_pSetup->m_applied.strLogoFilename;
    std::string why;
    m_pLogo = LoadLogoImage(path, &why);
    // Otherwise the grabs would just lack the logo, with nothing saying why.
    if (!m_pLogo && !path.empty())
        grabberCB.log_success("WARNING", "Couldn't load logo " + path + " (" + why + ")");
    // An image that brings its own transparency keeps it.
    if (m_pLogo && m_pSetup->m_applied.bMakeTrans && m_pLogo->GetTransIndex() == -1)
        MakeTransFromTopLeft(m_pLogo.get());
}

bool CVornetCamDlg::DestroyWindow()
{
    // Quit, Exit and SIGTERM end here: a stalled upload must not hold them.
    m_pUploads.reset();
    m_pArchive.reset();
    ClearGraphs();
    m_bMinimised = false;
    UpdateTrayIcon();
    KillTimer(kCountdownTimer);
    return true;
}
