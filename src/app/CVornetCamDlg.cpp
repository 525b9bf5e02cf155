#include "app/CVornetCamDlg.h"

#include "app/CSampleGrabberCB.h"
#include "res/DialogTemplates.h"
#include "settings/CSetupDlg.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>

namespace {

QString Utf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

CVornetCamDlg::CVornetCamDlg(QWidget* parent) : platform::CDialogBase(102, parent)
{
    m_hIcon = QIcon(QString::fromUtf8(res::IconPath(200)));
}

CVornetCamDlg::~CVornetCamDlg()
{
    if (hwndNotify.load() == this)
        hwndNotify.store(nullptr);
    if (grabberCB.pOwner == this)
        grabberCB.pOwner = nullptr;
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

    ClearCaptureInfo();
    hwndNotify.store(this, std::memory_order_release);
    grabberCB.pOwner = this;

    m_pCapFilter = nullptr;
    m_bPaused = 0;

    m_pSetup = new CSetupDlg(this);

    m_nCountdown = 3;

    if (InitStillGraph() < 0)
        ShowError(QStringLiteral("Failed to initialize Grabber!"));
    else
        SetTimer(kCountdownTimer, 1000);

    m_strCaption = Utf8(m_pSetup->m_applied.strCaptionText);
    if (m_progress)
        m_progress->setRange(0, static_cast<int>(Interval() & 0xFFFF));
    UpdateData(false);
    return true;
}

void CVornetCamDlg::ShowCountdown()
{
    UpdateData(true);
    m_strCountdown = QStringLiteral("%1 sec").arg(m_nCountdown);
    if (m_progress)
        m_progress->setValue(m_nCountdown);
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
            grabberCB.CopyBitmap(cb.sampleTime, cb.pBuffer, cb.bufferSize);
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
        repaint();
        if (InitStillGraph() < 0)
            ShowError(QStringLiteral("Failed to initialize Grabber!"));
    }

    RefreshLogo();
    m_strCaption = Utf8(m_pSetup->m_applied.strCaptionText);
    m_bPaused = wasPaused;
    m_nCountdown = static_cast<int32_t>(Interval());
    if (m_progress)
        m_progress->setRange(0, static_cast<int>(Interval() & 0xFFFF));
    UpdateData(false);
}

void CVornetCamDlg::OnAbout()
{
    platform::CDialogBase about(100, this);
    about.DoModal();
}

void CVornetCamDlg::UpdateWindowVisibility()
{
    if (m_bMinimised) {
        hide();
        PauseGraphs(1);
    } else {
        show();
        PauseGraphs(0);
    }
}

void CVornetCamDlg::UpdateTrayIcon()
{
}

void CVornetCamDlg::StartTrayWiggle()
{
}

void CVornetCamDlg::RefreshLogo()
{
}

bool CVornetCamDlg::DestroyWindow()
{
    ClearGraphs();
    m_bMinimised = false;
    UpdateTrayIcon();
    KillTimer(kCountdownTimer);
    return true;
}
