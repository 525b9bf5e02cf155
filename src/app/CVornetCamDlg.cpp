#include "app/CVornetCamDlg.h"

#include "app/CSampleGrabberCB.h"
#include "app/CSystemTray.h"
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
#include <climits>

namespace {

QString Utf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

CVornetCamDlg::CVornetCamDlg(QWidget* parent) : platform::CDialogBase(102, parent)
{
    // A private number standing in for the registered tray message.
    m_uTrayMsg = 0xC000 + 0x101;
    m_hIcon = QIcon(QString::fromUtf8(res::IconPath(200)));
}

CVornetCamDlg::~CVornetCamDlg()
{
    if (hwndNotify.load() == this)
        hwndNotify.store(nullptr);
    if (grabberCB.pOwner == this) {
        grabberCB.pOwner = nullptr;
        platform::SetSettingsWarningSink(nullptr);
    }
}

void CVornetCamDlg::DoDataExchange(platform::CDataExchange* pDX)
{
    m_progress = Item<QProgressBar>(1027);
    m_lbLog = Item<QListWidget>(1005);
    auto* countdown = Item<QLineEdit>(1011);
    auto* caption = Item<QLineEdit>(1040);
    m_videoPane = GetDlgItem(1003);
    m_grabPane = GetDlgItem(1002);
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
    if (QWidget* caption = GetDlgItem(1040))
        caption->setAccessibleName(QStringLiteral("Caption text"));
    if (QWidget* countdown = GetDlgItem(1011))
        countdown->setAccessibleName(QStringLiteral("Countdown"));
    if (QWidget* log = GetDlgItem(1005))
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

    if (InitStillGraph() < 0)
        ShowError(QStringLiteral("Failed to initialize Grabber!"));
    else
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
        bGrabArmed.store(true, std::memory_order_release);
        StartTrayWiggle();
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
    bGrabArmed.store(true, std::memory_order_release);
}

void CVornetCamDlg::OnPause()
{
    SetDlgItemText(1001, m_bPaused ? QStringLiteral("Pause") : QStringLiteral("Unpause"));
    m_bPaused = !m_bPaused;
}

intptr_t CVornetCamDlg::WindowProc(unsigned message, uintptr_t wParam, intptr_t lParam)
{
    if (message == WM_CAPTURE_BITMAP) {
        std::lock_guard<std::recursive_mutex> lock(cbLock);
        if (cb.pBuffer)
            grabberCB.CopyBitmap(cb.sampleTime, cb.pBuffer.get(), cb.bufferSize);
    }
    return platform::CDialogBase::WindowProc(message, wParam, lParam);
}

void CVornetCamDlg::ShowError(const QString& text)
{
    EnableDlgItem(1000, false);
    EnableDlgItem(1001, false);
    EnableDlgItem(1004, false);
    platform::MessageBox(text, QStringLiteral("Error!"));
}

bool CVornetCamDlg::OnCommand(int id)
{
    switch (id) {
    case 1000: OnSnap(); return true;
    case 12345: OnSetup(); return true;
    case 1004: OnAdjustcamera(); return true;
    case 1001: OnPause(); return true;
    case 3: OnAbout(); return true;
    case static_cast<int>(menu132::kRestore): OnSTRestore(); return true;
    case static_cast<int>(menu132::kExit): OnSTExit(); return true;
    case static_cast<int>(IDM_ABOUTBOX): OnSysCommand(IDM_ABOUTBOX); return true;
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
        } else {
            // A camera that works again brings back the grab buttons and, if
            // the first build failed, the countdown that never started.
            EnableDlgItem(1000, true);
            EnableDlgItem(1001, true);
            EnableDlgItem(1004, true);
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
    platform::CDialogBase about(100, this);
    about.DoModal();
}

void CVornetCamDlg::OnSysCommand(unsigned command)
{
    if ((command & 0xFFF0) == IDM_ABOUTBOX) {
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
    QAction* about = menu.addAction(QString::fromUtf8(res::LoadStringResource(101)));
    if (menu.exec(e->globalPos()) == about)
        OnSysCommand(IDM_ABOUTBOX);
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
        m_pTray->AddIcon(this, m_uTrayMsg, QStringLiteral("Vornet Cam"), m_hIcon, 132);
        m_pTray->SetDefaultMenuItem(menu132::kRestore, false);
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
    m_pTray->LoadIconRange(200, 201);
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
    ClearGraphs();
    m_bMinimised = false;
    UpdateTrayIcon();
    KillTimer(kCountdownTimer);
    return true;
}
