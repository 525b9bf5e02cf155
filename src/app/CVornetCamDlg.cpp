#include "app/CVornetCamDlg.h"

#include "app/CCameraSettingsDlg.h"
#include "app/CSetupDlg.h"
#include "app/CSystemTray.h"
#include "capture/CameraControls.h"
#include "engine/StillCamera.h"
#include "app/GrabPreview.h"
#include "platform/capture/CaptureInterfaces.h"
#include "platform/capture/V4l2Device.h"
#include "platform/store/Profile.h"
#include "platform/ui/PreviewWidget.h"
#include "res/DialogTemplates.h"

#include <QAbstractButton>
#include <QCoreApplication>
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
#include <utility>

CVornetCamDlg::CVornetCamDlg(QWidget* parent) : platform::CDialogBase(res::IDD_VORNETCAM_DIALOG, parent)
{
    // A private number standing in for the registered tray message.
    m_uTrayMsg = 0xC000 + 0x101;
    m_hIcon = res::LoadIcon(res::IDI_MAINFRAME);
}

CVornetCamDlg::~CVornetCamDlg()
{
    // While the log still stands, for the last lines.
    m_pCamera.reset();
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

bool CVornetCamDlg::OnInitDialog()
{
    setWindowIcon(m_hIcon);
    if (m_grabPane)
        m_grabPane->installEventFilter(this);
    // Boxes without a label of their own, named for screen readers.
    if (QWidget* caption = GetDlgItem(res::IDC_CAPTION))
        caption->setAccessibleName(tr("Caption text"));
    if (QWidget* countdown = GetDlgItem(res::IDC_COUNTDOWN))
        countdown->setAccessibleName(tr("Countdown"));
    if (QWidget* log = GetDlgItem(res::IDC_ACTIVITY_LOG))
        log->setAccessibleName(tr("Activity log"));

    m_pSettings = std::make_unique<Settings>();
    m_pSetup = new CSetupDlg(*m_pSettings, this);
    m_pCamera = std::make_unique<StillCamera>(*m_pSettings);
    // The grab pane repaints the last grab.
    m_pCamera->SetKeepLastGrab(true);
    // The live view fills the video pane.
    if (m_videoPane) {
        m_pPreview = new platform::PreviewWidget(m_videoPane);
        m_pPreview->setGeometry(m_videoPane->rect());
        m_pPreview->hide();
        m_pCamera->SetPreviewTarget(m_pPreview, m_videoPane->size());
    } else {
        m_pCamera->SetPreviewTarget(nullptr, QSize());
    }
    ConnectCamera();
    m_pCamera->Start();

    m_strCaption = m_pCamera->Caption();
    SetProgressRange();
    UpdateData(false);
    return true;
}

void CVornetCamDlg::ConnectCamera()
{
    StillCamera* camera = m_pCamera.get();
    connect(camera, &StillCamera::logLine, this, &CVornetCamDlg::AppendLogLine);
    connect(camera, &StillCamera::countdownChanged, this, [this] { ShowCountdown(); });
    connect(camera, &StillCamera::problem, this, [this](const res::Message& text) { ShowError(text); });
    connect(camera, &StillCamera::captureAvailable, this, [this](bool available) { EnableGrabControls(available); });
    connect(camera, &StillCamera::grabArmedUnattended, this, [this] { StartTrayWiggle(); });
    // Made off this thread, from the frame, at the pane's size; the pane is
    // only told to repaint, so that no grab waits for the window.
    const QSize pane = m_grabPane ? m_grabPane->size() : QSize();
    if (!pane.isEmpty())
        camera->SetGrabPicture([this, pane](const uint8_t* bits, const BITMAPINFOHEADER& bih) {
            QImage picture = GrabPreview(bits, bih, pane);
            bool post;
            {
                std::lock_guard<std::mutex> lock(m_nextGrabMutex);
                m_nextGrabPreview = std::move(picture);
                post = !std::exchange(m_bGrabPreviewPosted, true);
            }
            if (post)
                QMetaObject::invokeMethod(
                    this, [this] {
                        if (m_grabPane)
                            m_grabPane->update();
                    },
                    Qt::QueuedConnection);
        });
    connect(camera, &StillCamera::grabCleared, this, [this] {
        TakeNextGrabPreview();
        m_grabPreview = QImage();
        repaint();
        // Measured on X11: right after Setup closes, the window's repaint
        // does not reach the grab pane, which kept the old grab. Paint the
        // pane itself: black, the record being empty.
        if (m_grabPane)
            m_grabPane->repaint();
    });
}

void CVornetCamDlg::AppendLogLine(const QString& line)
{
    QListWidget* list = m_lbLog;
    if (!list)
        return;
    const int n = list->count();
    list->insertItem(n, line);
    list->scrollToItem(list->item(n), QAbstractItemView::PositionAtTop);
    if (n > 500)
        delete list->takeItem(0);
    list->scrollToBottom();
}

void CVornetCamDlg::ShowCountdown()
{
    UpdateData(true);
    // What the caption box says is what the next grab carries.
    m_pCamera->SetCaption(m_strCaption);
    m_strCountdown = tr("%1 sec").arg(m_pCamera->Countdown());
    // The bar clamps its position to its range: QProgressBar would ignore a
    // value outside it (a countdown of 3 over an interval of 1 or 2).
    if (m_progress)
        m_progress->setValue(std::clamp(m_pCamera->Countdown(), m_progress->minimum(), m_progress->maximum()));
    UpdateData(false);
}

void CVornetCamDlg::OnSnap()
{
    m_pCamera->GrabNow();
}

void CVornetCamDlg::OnPause()
{
    const bool paused = m_pCamera->Paused();
    SetDlgItemText(res::IDC_PAUSE, paused ? tr("Pause") : tr("Unpause"));
    m_pCamera->SetPaused(!paused);
}

void CVornetCamDlg::ShowError(const QString& text)
{
    ShowError(res::Message("StillCamera", text.toUtf8()));
}

void CVornetCamDlg::ShowError(const res::Message& text)
{
    EnableGrabControls(false);
    platform::MessageBox(text, res::Message("CVornetCamDlg", QT_TRANSLATE_NOOP("CVornetCamDlg", "Error!")));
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
    case res::IDM_ABOUTBOX: OnSysCommand(SysCommand::About); return true;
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
    const std::string oldSize = m_pSettings->working.size;
    const std::string oldDevice = m_pSettings->working.device;
    const bool wasPaused = m_pCamera->Paused();
    m_pCamera->SetPaused(true);

    m_pSetup->DoModal();

    // The pause state from before Setup holds after a rebuild too: leaving
    // the countdown paused would silently stop all grabs.
    m_pCamera->SetPaused(wasPaused);
    m_pCamera->SettingsApplied(m_pSettings->working.size != oldSize || m_pSettings->working.device != oldDevice);
    m_strCaption = m_pCamera->Caption();
    SetProgressRange();
    UpdateData(false);
}

void CVornetCamDlg::SetProgressRange()
{
    // The whole interval: a hand-written one above 65535 must not wrap.
    if (m_progress)
        m_progress->setRange(0, static_cast<int>(std::min<uint32_t>(m_pCamera->Interval(), INT_MAX)));
}

void CVornetCamDlg::OnAbout()
{
    platform::CDialogBase about(res::IDD_ABOUTBOX, this);
    about.DoModal();
}

void CVornetCamDlg::OnSysCommand(SysCommand command)
{
    if (command == SysCommand::About) {
        OnAbout();
        return;
    }
    const bool wasMinimised = m_bMinimised;
    m_bMinimised = command == SysCommand::Minimize;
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
        OnSysCommand(SysCommand::Minimize);
    else if (!minimised && m_bMinimised && isVisible() && !m_pTray)
        OnSysCommand(SysCommand::Restore);
}

void CVornetCamDlg::contextMenuEvent(QContextMenuEvent* e)
{
    // The window manager's menu cannot be extended here; the window's own
    // context menu carries the About item instead.
    QMenu menu;
    QAction* about = menu.addAction(res::StringResource(res::IDS_ABOUTBOX).Shown());
    if (menu.exec(e->globalPos()) == about)
        OnSysCommand(SysCommand::About);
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
        m_pCamera->SetUnattended(true);
    } else {
        if (windowState() & Qt::WindowMinimized)
            setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        m_pCamera->SetUnattended(false);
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
    m_pCamera->PauseGraphs(false);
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

void CVornetCamDlg::TakeNextGrabPreview()
{
    QImage next;
    {
        std::lock_guard<std::mutex> lock(m_nextGrabMutex);
        m_bGrabPreviewPosted = false;
        next = std::exchange(m_nextGrabPreview, QImage());
    }
    if (!next.isNull())
        m_grabPreview = std::move(next);
}

void CVornetCamDlg::PaintGrabPane()
{
    TakeNextGrabPreview();
    QPainter p(m_grabPane);
    const QRect r = m_grabPane->rect();
    bool haveFrame;
    {
        CSampleGrabberCB& grabber = m_pCamera->grabberCB;
        std::lock_guard<std::recursive_mutex> lock(grabber.cbLock);
        // The frame itself may be on the save thread: the header says the
        // record holds a grab.
        haveFrame = grabber.bSnapped && grabber.cb.bmiHeader.biWidth > 0;
    }
    if (!haveFrame || m_grabPreview.isNull()) {
        p.fillRect(r, Qt::black);
        return;
    }
    if (m_grabPreview.size() != r.size())
        m_grabPreview = m_grabPreview.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    p.drawImage(r.topLeft(), m_grabPreview);
}

void CVornetCamDlg::OnAdjustcamera()
{
    using namespace platform;
    CameraSource* camera = m_pCamera->CaptureDevice();
    if (!camera) {
        platform::MessageBox(res::Message("CVornetCamDlg", QT_TRANSLATE_NOOP("CVornetCamDlg", "No Capture Filter!")),
                             res::Message(QCoreApplication::applicationName()));
        return;
    }

    if (m_pCamera->OldStyleDevice()) {
        const bool wasPaused = m_pCamera->Paused();
        m_pCamera->SetPaused(true);
        CaptureSession* session = m_pCamera->Graph().get();
        if (session)
            session->Stop();
        if (std::shared_ptr<CameraDialogs> dialogs = camera->Dialogs()) {
            for (CameraDialogs::Which which : {CameraDialogs::Which::Source, CameraDialogs::Which::Format})
                if (dialogs->Has(which))
                    dialogs->Show(which, this);
        }
        if (session)
            session->Run();
        m_pCamera->SetPaused(wasPaused);
        return;
    }

    // The camera's settings are the V4L2 controls of its device node (also
    // for a PipeWire camera served from V4L2). The graph keeps running meanwhile.
    const std::string node = camera->V4l2DevicePath();
    std::unique_ptr<V4l2ControlSet> device = node.empty() ? nullptr : OpenV4l2Controls(node);
    std::vector<V4l2Control> controls = device ? device->Controls() : std::vector<V4l2Control>{};
    if (controls.empty()) {
        platform::MessageBox(res::Message("CVornetCamDlg",
                                          QT_TRANSLATE_NOOP("CVornetCamDlg",
                                                            "This camera has no settings that can be adjusted here.")),
                             res::Message(QCoreApplication::applicationName()));
        return;
    }
    RememberingControls remembering(*device);
    CCameraSettingsDlg dialog(controls, remembering, this);
    dialog.exec();
    // What the user changed is applied again at every start of this camera.
    const std::string& id = m_pSettings->working.deviceId;
    if (remembering.Changes().empty() || id.empty())
        return;
    StoredControls stored = ParseStoredControls(platform::GetProfileString(kCameraControlsSection, id, ""));
    for (const auto& [control, value] : remembering.Changes())
        RememberControl(stored, control, value);
    platform::WriteProfileString(kCameraControlsSection, id, FormatStoredControls(stored));
    platform::FlushProfile();
}

bool CVornetCamDlg::DestroyWindow()
{
    // Quit, Exit and SIGTERM end here: a stalled upload must not hold them.
    if (m_pCamera)
        m_pCamera->End();
    m_bMinimised = false;
    UpdateTrayIcon();
    return true;
}
