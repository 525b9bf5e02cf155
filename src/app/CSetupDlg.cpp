#include "app/CSetupDlg.h"

#include "engine/CSampleGrabberCB.h"
#include "platform/net/FtpSession.h"
#include "platform/net/WebDavSession.h"
#include "platform/store/Profile.h"
#include "platform/store/Secret.h"
#include "platform/store/SettingsWarnings.h"
#include "platform/ui/DataExchange.h"
#include "res/ResourceIds.h"
#include "app/CAdvancedUploadDlg.h"
#include "settings/CDibImage.h"
#include "app/CKSFileDialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <tuple>
#include <cstdio>
#include <cstdlib>

using platform::GetProfileInt;
using platform::GetProfileString;
using platform::WriteProfileInt;
using platform::WriteProfileString;
using namespace res;

const char* const CSetupDlg::kLogoFilter =
    "Image files (*.png;*.jpg;*.gif;*.bmp)|*.png; *.jpg; *.jpeg; *.gif; *.bmp|PNG files (*.png)|*.png|"
    "JPEG files (*.jpg)|*.jpg; *.jpeg|GIF files (*.gif)|*.gif|BMP files (*.bmp)|*.bmp||";

namespace {

// The logo filter's descriptions, for lupdate: the file dialog translates them.
[[maybe_unused]] const char* const kLogoFilterNames[] = {
    QT_TRANSLATE_NOOP("CKSFileDialog", "Image files"), QT_TRANSLATE_NOOP("CKSFileDialog", "PNG files"),
    QT_TRANSLATE_NOOP("CKSFileDialog", "JPEG files"), QT_TRANSLATE_NOOP("CKSFileDialog", "GIF files"),
    QT_TRANSLATE_NOOP("CKSFileDialog", "BMP files")};

constexpr int kLogoCornerIds[4] = {IDC_LOGO_TOP_LEFT, IDC_LOGO_TOP_RIGHT, IDC_LOGO_BOTTOM_LEFT, IDC_LOGO_BOTTOM_RIGHT};
constexpr int kFtpBoxIds[5] = {IDC_FTP_HOSTNAME, IDC_FTP_USERNAME, IDC_FTP_PASSWORD, IDC_FTP_DIRECTORY,
                               IDC_FTP_FILENAME};

} // namespace

// Paints the logo preview above the group box that surrounds the area: a
// group box may tint its inside, which must not change the logo's colours.
class CSetupDlg::PreviewPane : public QWidget {
public:
    explicit PreviewPane(CSetupDlg* dlg) : QWidget(dlg), m_dlg(dlg)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter dc(this);
        dc.translate(-pos());
        m_dlg->PaintPreview(dc);
    }

private:
    CSetupDlg* m_dlg;
};

CSetupDlg::CSetupDlg(QWidget* parent) : platform::CDialogBase(IDD_SETUP, parent) {}

CSetupDlg::~CSetupDlg() = default;

auto CSetupDlg::WorkingValues()
{
    return std::tie(m_strLogoFilename, m_nLogoLocation, m_bMakeTrans, m_nCaptionLocation, m_bAddDate,
                    m_strCaptionText, m_strFtpDirectory, m_strFtpUsername, m_strFtpPassword, m_strFtpHostname,
                    m_strFtpFilename, m_nUploadInterval, m_nJpegQuality, m_strSize, m_strDevice, m_bAutoBrite,
                    m_bSaveFile, m_bWorkaroundPause, m_bFtpUpload, m_strLocalFilename, m_bFileArchive,
                    m_bFtpPassive, m_strFtpSecurity, m_strFtpCAFile, m_strFtpKeyFile, m_nArchiveDays,
                    m_nArchiveMaxMB, m_strLostFtpPassword, m_nQualityEcho);
}

int CSetupDlg::DoModal()
{
    OpenDialog();
    return RunModalLoop();
}

void CSetupDlg::OpenDialog()
{
    // The rest of the program reads several working values directly (save
    // to file, upload, the corners): a change the user cancels must not take
    // effect, not even until the next start.
    auto opened = std::apply([](const auto&... v) { return std::make_tuple(v...); }, WorkingValues());
    m_restoreWorkingValues = [this, opened = std::move(opened)] { WorkingValues() = opened; };
    if (!GetDlgItem(IDOK)) {
        Create();
        // The user's slider moves only; DDX_Slider fills it without signals.
        if (auto* slider = Item<QSlider>(IDC_JPEG_QUALITY))
            connect(slider, &QSlider::valueChanged, this, [this] { OnQualitySlider(); });
        m_pPreviewPane = new PreviewPane(this);
        m_pPreviewPane->setGeometry(PreviewArea());
        m_pPreviewPane->raise();
        m_pPreviewPane->show();
        return;
    }
    // The controls outlive a run; each run starts from the working values
    // again, as a freshly created dialog would.
    UpdateData(false);
    OnInitDialog();
}

void CSetupDlg::DoDataExchange(platform::CDataExchange* pDX)
{
    using namespace platform;
    DDX_Control(pDX, GetDlgItem(IDC_SIZE), m_cbSize);
    DDX_Control(pDX, GetDlgItem(IDC_DEVICE), m_cbDevice);
    DDX_Text(pDX, GetDlgItem(IDC_FTP_DIRECTORY), m_strFtpDirectory);
    DDX_Text(pDX, GetDlgItem(IDC_FTP_FILENAME), m_strFtpFilename);
    DDX_Text(pDX, GetDlgItem(IDC_FTP_HOSTNAME), m_strFtpHostname);
    DDX_Text(pDX, GetDlgItem(IDC_FTP_PASSWORD), m_strFtpPassword);
    DDX_Text(pDX, GetDlgItem(IDC_FTP_USERNAME), m_strFtpUsername);
    DDX_Text(pDX, GetDlgItem(IDC_UPLOAD_INTERVAL), m_nUploadInterval);
    DDV_MinMaxUInt(pDX, GetDlgItem(IDC_UPLOAD_INTERVAL), m_nUploadInterval, 1, 60000);
    DDX_Slider(pDX, GetDlgItem(IDC_JPEG_QUALITY), m_nJpegQuality);
    DDX_Text(pDX, GetDlgItem(IDC_QUALITY_ECHO), m_nQualityEcho);
    DDX_Text(pDX, GetDlgItem(IDC_CAPTION_TEXT), m_strCaptionText);
    DDX_Check(pDX, GetDlgItem(IDC_ADD_DATE), m_bAddDate);
    DDX_Check(pDX, GetDlgItem(IDC_AUTO_BRITE), m_bAutoBrite);
    DDX_Text(pDX, GetDlgItem(IDC_LOCAL_FILENAME), m_strLocalFilename);
    DDX_Check(pDX, GetDlgItem(IDC_SAVE_FILE), m_bSaveFile);
    DDX_Check(pDX, GetDlgItem(IDC_FTP_UPLOAD), m_bFtpUpload);
    DDX_Text(pDX, GetDlgItem(IDC_LOGO_FILENAME), m_strLogoFilename);
    DDX_Check(pDX, GetDlgItem(IDC_MAKE_TRANS), m_bMakeTrans);
    DDX_Check(pDX, GetDlgItem(IDC_FILE_ARCHIVE), m_bFileArchive);
    DDX_Check(pDX, GetDlgItem(IDC_WORKAROUND_PAUSE), m_bWorkaroundPause);
}

bool CSetupDlg::IsChecked(int id) const
{
    auto* b = Item<QAbstractButton>(id);
    return b && b->isChecked();
}

void CSetupDlg::FillCombo(QComboBox* combo, const std::vector<std::string>& list, const std::string& selected)
{
    if (!combo)
        return;
    const QSignalBlocker quiet(combo);
    combo->clear();
    int selection = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        combo->addItem(QString::fromStdString(list[i]));
        if (list[i] == selected)
            selection = static_cast<int>(i);
    }
    combo->setCurrentIndex(selection);
}

bool CSetupDlg::OnInitDialog()
{
    if (auto* slider = Item<QSlider>(IDC_JPEG_QUALITY)) {
        const QSignalBlocker quiet(slider);
        slider->setRange(1, 99);
        slider->setTickInterval(10);
    }

    FillCombo(m_cbDevice, m_deviceList, m_strDevice);
    FillCombo(m_cbSize, m_sizeList, m_strSize);

    SetChecked(IDC_CAPTION_TOP, m_nCaptionLocation == 1);
    SetChecked(IDC_CAPTION_BOTTOM, m_nCaptionLocation == 0);

    for (int corner = 0; corner < 4; ++corner)
        SetChecked(kLogoCornerIds[corner], m_nLogoLocation == corner);

    EnableDlgItem(IDC_SIZE, !m_sizeList.empty());

    m_pPreview = LoadLogoImage(m_applied.strLogoFilename);
    m_nPreviewTransIndex = m_pPreview ? m_pPreview->GetTransIndex() : -1;

    OnMakeTrans();
    OnSaveFile();
    OnFtpUpload();

    // The focus starts on the first control that takes it.
    if (QWidget* first = GetDlgItem(IDOK)) {
        QWidget* w = first;
        while (w && w->focusPolicy() == Qt::NoFocus)
            w = w->nextInFocusChain();
        if (w)
            w->setFocus();
    }
    InvalidatePreview();
    return true;
}

bool CSetupDlg::OnCommand(int id)
{
    switch (id) {
    case IDC_SAVE_FILE: OnSaveFile(); return true;
    case IDC_FTP_UPLOAD: OnFtpUpload(); return true;
    case IDC_LOGO_BROWSE: OnBrowse(); return true;
    case IDC_LOGO_TOP_LEFT:
    case IDC_LOGO_TOP_RIGHT:
    case IDC_LOGO_BOTTOM_LEFT:
    case IDC_LOGO_BOTTOM_RIGHT: OnLogoCorner(); return true;
    case IDC_MAKE_TRANS: OnMakeTrans(); return true;
    case IDC_ADVANCED: OnAdvanced(); return true;
    default: return platform::CDialogBase::OnCommand(id);
    }
}

void CSetupDlg::OnQualitySlider()
{
    // A failed read shows its message box, whose own event loop must not
    // start another read.
    if (m_bInSliderHandler)
        return;
    m_bInSliderHandler = true;
    UpdateData(true);
    if (m_nJpegQuality != m_nQualityEcho) {
        m_nQualityEcho = m_nJpegQuality;
        UpdateData(false);
    }
    m_bInSliderHandler = false;
}

void CSetupDlg::OnSaveFile()
{
    UpdateData(true);
    EnableDlgItem(IDC_LOCAL_FILENAME, m_bSaveFile != 0);
    EnableDlgItem(IDC_FILE_ARCHIVE, m_bSaveFile != 0);
}

void CSetupDlg::OnFtpUpload()
{
    UpdateData(true);
    for (int id : kFtpBoxIds)
        EnableDlgItem(id, m_bFtpUpload != 0);
    EnableDlgItem(IDC_ADVANCED, m_bFtpUpload != 0);
}

void CSetupDlg::OnAdvanced()
{
    CAdvancedUploadDlg dlg(*this, this);
    dlg.DoModal();
}

void CSetupDlg::ReadLogoCorner()
{
    m_nLogoLocation = 0;
    if (IsChecked(IDC_LOGO_TOP_RIGHT))
        m_nLogoLocation = 1;
    if (IsChecked(IDC_LOGO_BOTTOM_LEFT))
        m_nLogoLocation = 2;
    if (IsChecked(IDC_LOGO_BOTTOM_RIGHT))
        m_nLogoLocation = 3;
}

void CSetupDlg::OnLogoCorner()
{
    ReadLogoCorner();
    InvalidatePreview();
}

void CSetupDlg::OnBrowse()
{
    CKSFileDialog dlg(true, QStringLiteral("png"), QString::fromStdString(m_strLogoFilename),
                      CKSFileDialog::OFN_FILEMUSTEXIST, QString::fromUtf8(kLogoFilter));
    dlg.SetParentWnd(parentWidget());
    if (dlg.DoModal() != CKSFileDialog::IDOK)
        return;

    const QString path = dlg.GetPathName();
    std::unique_ptr<CDibImage> image(LoadLogoImage(path.toStdString()));
    if (!image) {
        platform::MessageBox(res::Message("CSetupDlg", QT_TRANSLATE_NOOP("CSetupDlg", "Cannot load that image")),
                             res::Message(QCoreApplication::applicationName()));
        return;
    }
    UpdateData(true);
    m_strLogoFilename = path.toStdString();
    UpdateData(false);
    m_pPreview = std::move(image);
    m_nPreviewTransIndex = m_pPreview->GetTransIndex();
    OnMakeTrans();
}

void CSetupDlg::OnMakeTrans()
{
    UpdateData(true);
    if (m_pPreview) {
        if (m_bMakeTrans && m_pPreview->GetTransIndex() == -1)
            MakeTransFromTopLeft(m_pPreview.get());
        else
            m_pPreview->SetTransIndex(m_nPreviewTransIndex);
    }
    InvalidatePreview();
}

QRect CSetupDlg::PreviewArea() const
{
    const QWidget* frame = GetDlgItem(IDC_LOGO_PREVIEW);
    return frame ? frame->geometry() : QRect();
}

QRect CSetupDlg::PreviewImageRect() const
{
    const QRect area = PreviewArea();
    if (!m_pPreview || !m_pPreview->IsValid())
        return {};
    const int w = m_pPreview->GetWidth(), h = m_pPreview->GetHeight();
    // The chosen corner first; a logo that fits is then moved to the top-left
    // corner, while a larger one keeps the part at the corner in view.
    int left = (m_nLogoLocation & 1) ? area.x() + area.width() - w : area.x();
    int top = (m_nLogoLocation & 2) ? area.y() + area.height() - h : area.y();
    if (h < area.height())
        top = area.y();
    if (w < area.width())
        left = area.x();
    return QRect(left, top, w, h);
}

void CSetupDlg::InvalidatePreview()
{
    if (m_pPreviewPane)
        m_pPreviewPane->update();
}

void CSetupDlg::PaintPreview(QPainter& dc) const
{
    const QRect area = PreviewArea();
    if (area.isEmpty())
        return;
    if (!m_pPreview) {
        dc.fillRect(area, Qt::white);
        platform::DrawFrameLines(dc, area, Qt::black);
        return;
    }
    dc.setClipRect(area);
    m_pPreview->Draw(&dc, PreviewImageRect());
}

void CSetupDlg::OnOK()
{
    if (!UpdateData(true))
        return;
    // A URL typed as the server would fail at every upload: refused here,
    // with the form that is expected.
    // WebDAV takes a base URL as its server, so it has a check of its own.
    const res::Message host(QString::fromStdString(m_strFtpHostname));
    res::Message why;
    if (m_strFtpSecurity == "webdav") {
        platform::WebDavSession::Address address;
        std::string reason;
        if (!m_strFtpHostname.empty() && !platform::WebDavSession::ParseAddress(m_strFtpHostname, address, reason))
            why = res::Message("CSetupDlg",
                               QT_TRANSLATE_NOOP("CSetupDlg", "The WebDAV server \"%1\" is not valid: %2."),
                               {host, res::Message("WebDavSession", QByteArray::fromStdString(reason))});
    } else if (!m_strFtpHostname.empty() && !ValidFtpHost(m_strFtpHostname)) {
        why = res::Message("CSetupDlg", QT_TRANSLATE_NOOP("CSetupDlg", "The FTP server \"%1\" is not valid: %2."),
                           {host, res::Message("FtpSession", platform::FtpSession::kHostForm)});
    }
    if (!why.IsEmpty()) {
        platform::MessageBox(why, res::Message(QCoreApplication::applicationName()));
        if (auto* box = GetDlgItem(IDC_FTP_HOSTNAME))
            box->setFocus();
        return;
    }
    m_nCaptionLocation = IsChecked(IDC_CAPTION_TOP) ? 1 : 0;
    ReadLogoCorner();
    // The whole names: a cut name would never match its device or size again.
    m_strSize = m_cbSize ? m_cbSize->currentText().toStdString() : std::string();
    m_strDevice = m_cbDevice ? m_cbDevice->currentText().toStdString() : std::string();
    SaveSettings();
    ForgetTypedPassword();
    EndDialog(QDialog::Accepted);
}

void CSetupDlg::OnCancel()
{
    if (m_restoreWorkingValues)
        m_restoreWorkingValues();
    ForgetTypedPassword();
    EndDialog(QDialog::Rejected);
}

void CSetupDlg::ForgetTypedPassword()
{
    // The controls outlive the dialog's run: the box would otherwise hold
    // the password in the clear until the program ends. The next run fills
    // it again from the working value.
    if (auto* box = Item<QLineEdit>(IDC_FTP_PASSWORD))
        box->clear();
}
