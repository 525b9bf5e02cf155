/*
 * Runs the settings form on a private copy, m_values, taken from the working settings at the start
 * of each run. UpdateData(true) reads the form into the copy and UpdateData(false) writes it back,
 * both by way of DoDataExchange; lists and radio buttons are filled and read by hand. Handlers
 * that change one value and write the form back must read it first, or text typed elsewhere is
 * lost. The logo preview is painted by a child pane from m_pPreview and the copy's corner. OnOK
 * checks the copy and hands it to the settings, while OnCancel leaves them alone.
 */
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

// Indexed by the value of LogoCorner, so the order must match the enum. PreviewImageRect also
// relies on it: bit 0 means right and bit 1 means bottom, so 3 is bottom right.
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
        // The pane lies on top of the dialog's own controls; mouse events must pass through to
        // what is beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter dc(this);
        // PaintPreview works in dialog coordinates. With the pane at (200, 50), this shift makes
        // dialog point (200, 50) land on the pane's own (0, 0).
        dc.translate(-pos());
        m_dlg->PaintPreview(dc);
    }

private:
    CSetupDlg* m_dlg;
};

// Keeps a reference to the settings, which must outlive the dialog. No control exists until
// OpenDialog runs.
CSetupDlg::CSetupDlg(Settings& settings, QWidget* parent)
    : platform::CDialogBase(IDD_SETUP, parent), m_values(settings.working), m_settings(settings)
{
}

// Defined here because the header only forward-declares CDibImage, and the unique_ptr needs the
// full type to delete it.
CSetupDlg::~CSetupDlg() = default;

int CSetupDlg::DoModal()
{
    OpenDialog();
    return RunModalLoop();
}

void CSetupDlg::OpenDialog()
{
    // Each run edits a fresh copy: nothing the user does reaches the
    // settings before OK.
    m_values = m_settings.working;
    // The echo is a separate field and must be set before the form is filled, or the box would
    // show the previous run's number.
    m_nQualityEcho = m_values.jpegQuality;
    // The OK button doubles as the sign that the controls were already built by an earlier run.
    if (!GetDlgItem(IDOK)) {
        Create();
        // The user's slider moves only; DDX_Slider fills it without signals.
        if (auto* slider = Item<QSlider>(IDC_JPEG_QUALITY))
            connect(slider, &QSlider::valueChanged, this, [this] { OnQualitySlider(); });
        // Made after Create, because PreviewArea takes its rectangle from a control. Raised so
        // that it paints above the group box.
        m_pPreviewPane = new PreviewPane(this);
        m_pPreviewPane->setGeometry(PreviewArea());
        m_pPreviewPane->raise();
        m_pPreviewPane->show();
        return;
    }
    // The controls outlive a run; each run starts from the working values
    // again, as a freshly created dialog would.
    UpdateData(false);
    // Must follow the fill above: the handlers it calls read the whole form back, and would
    // otherwise overwrite the fresh copy with what the last run left in the controls.
    OnInitDialog();
}

// Serves both directions, depending on pDX. Device, size, caption place and logo corner are not
// transferred here: OnInitDialog shows them, and OnOK reads them.
void CSetupDlg::DoDataExchange(platform::CDataExchange* pDX)
{
    using namespace platform;
    DDX_Control(pDX, GetDlgItem(IDC_SIZE), m_cbSize);
    DDX_Control(pDX, GetDlgItem(IDC_DEVICE), m_cbDevice);
    DDX_Text(pDX, GetDlgItem(IDC_FTP_DIRECTORY), m_values.upload.directory);
    DDX_Text(pDX, GetDlgItem(IDC_FTP_FILENAME), m_values.upload.filename);
    DDX_Text(pDX, GetDlgItem(IDC_FTP_HOSTNAME), m_values.upload.hostname);
    DDX_Text(pDX, GetDlgItem(IDC_FTP_PASSWORD), m_values.upload.password);
    DDX_Text(pDX, GetDlgItem(IDC_FTP_USERNAME), m_values.upload.username);
    DDX_Text(pDX, GetDlgItem(IDC_UPLOAD_INTERVAL), m_values.uploadInterval);
    // Checks the value the line above has just read, so it must stay after it. 1 and 60000 are
    // accepted; 0 and 60001 are not.
    DDV_MinMaxUInt(pDX, GetDlgItem(IDC_UPLOAD_INTERVAL), m_values.uploadInterval, 1, 60000);
    DDX_Slider(pDX, GetDlgItem(IDC_JPEG_QUALITY), m_values.jpegQuality);
    // On a read this brings back the number shown in the box, which is what OnQualitySlider
    // compares the slider with.
    DDX_Text(pDX, GetDlgItem(IDC_QUALITY_ECHO), m_nQualityEcho);
    DDX_Text(pDX, GetDlgItem(IDC_CAPTION_TEXT), m_values.captionText);
    DDX_Check(pDX, GetDlgItem(IDC_ADD_DATE), m_values.addDate);
    DDX_Check(pDX, GetDlgItem(IDC_AUTO_BRITE), m_values.autoBrite);
    DDX_Text(pDX, GetDlgItem(IDC_LOCAL_FILENAME), m_values.localFilename);
    DDX_Check(pDX, GetDlgItem(IDC_SAVE_FILE), m_values.saveFile);
    DDX_Check(pDX, GetDlgItem(IDC_FTP_UPLOAD), m_values.ftpUpload);
    DDX_Text(pDX, GetDlgItem(IDC_LOGO_FILENAME), m_values.logoFilename);
    DDX_Check(pDX, GetDlgItem(IDC_MAKE_TRANS), m_values.makeTrans);
    DDX_Check(pDX, GetDlgItem(IDC_FILE_ARCHIVE), m_values.fileArchive);
    DDX_Check(pDX, GetDlgItem(IDC_WORKAROUND_PAUSE), m_values.workaroundPause);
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
    // Clearing and refilling would otherwise signal selection changes as though the user had made
    // them.
    const QSignalBlocker quiet(combo);
    combo->clear();
    int selection = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        combo->addItem(QString::fromStdString(list[i]));
        if (list[i] == selected)
            selection = static_cast<int>(i);
    }
    // Adding to an empty box makes its first entry current, so a name missing from the list needs
    // the explicit -1 to show no selection. If a name occurs twice, the last one is selected.
    combo->setCurrentIndex(selection);
}

bool CSetupDlg::OnInitDialog()
{
    if (auto* slider = Item<QSlider>(IDC_JPEG_QUALITY)) {
        // Setting the range can clamp the value and signal a change, which on a later run would
        // start OnQualitySlider in the middle of this set-up.
        const QSignalBlocker quiet(slider);
        slider->setRange(1, 99);
        slider->setTickInterval(10);
    }

    FillCombo(m_cbDevice, m_settings.m_deviceList, m_values.device);
    FillCombo(m_cbSize, m_settings.m_sizeList, m_values.size);

    SetChecked(IDC_CAPTION_TOP, m_values.captionLocation == CaptionPlace::Top);
    SetChecked(IDC_CAPTION_BOTTOM, m_values.captionLocation == CaptionPlace::Bottom);

    for (int corner = 0; corner < 4; ++corner)
        SetChecked(kLogoCornerIds[corner], m_values.logoLocation == static_cast<LogoCorner>(corner));

    EnableDlgItem(IDC_SIZE, !m_settings.m_sizeList.empty());

    // The preview starts from the applied settings' logo, not from the name in the copy. A null
    // result is allowed and paints as an empty box.
    m_pPreview = LoadLogoImage(m_settings.applied.logoFilename);
    m_nPreviewTransIndex = m_pPreview ? m_pPreview->GetTransIndex() : -1;

    // Called directly, as if each box had just been clicked, to bring the transparency and the
    // enabled state of the dependent controls in step with the check boxes.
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
    // With the echo at 40 and the slider moved to 55, the read gives 55 and 40; they differ, so
    // the echo becomes 55 and is written back. The write refills every control, which is harmless
    // only because the read came first.
    if (m_values.jpegQuality != m_nQualityEcho) {
        m_nQualityEcho = m_values.jpegQuality;
        UpdateData(false);
    }
    m_bInSliderHandler = false;
}

void CSetupDlg::OnSaveFile()
{
    UpdateData(true);
    EnableDlgItem(IDC_LOCAL_FILENAME, m_values.saveFile);
    EnableDlgItem(IDC_FILE_ARCHIVE, m_values.saveFile);
}

void CSetupDlg::OnFtpUpload()
{
    UpdateData(true);
    for (int id : kFtpBoxIds)
        EnableDlgItem(id, m_values.ftpUpload);
    EnableDlgItem(IDC_ADVANCED, m_values.ftpUpload);
}

void CSetupDlg::OnAdvanced()
{
    // Works on this run's copy. The transport that OnOK tests is part of it and has no control in
    // this dialog.
    CAdvancedUploadDlg dlg(m_values, this);
    dlg.DoModal();
}

void CSetupDlg::ReadLogoCorner()
{
    // Top left is the fallback when no button is checked.
    m_values.logoLocation = LogoCorner::TopLeft;
    if (IsChecked(IDC_LOGO_TOP_RIGHT))
        m_values.logoLocation = LogoCorner::TopRight;
    if (IsChecked(IDC_LOGO_BOTTOM_LEFT))
        m_values.logoLocation = LogoCorner::BottomLeft;
    if (IsChecked(IDC_LOGO_BOTTOM_RIGHT))
        m_values.logoLocation = LogoCorner::BottomRight;
}

void CSetupDlg::OnLogoCorner()
{
    // Reads just the corner, not the whole form, so an invalid entry elsewhere does not get in the
    // way of moving the logo.
    ReadLogoCorner();
    InvalidatePreview();
}

void CSetupDlg::OnBrowse()
{
    CKSFileDialog dlg(true, QStringLiteral("png"), QString::fromStdString(m_values.logoFilename),
                      CKSFileDialog::OFN_FILEMUSTEXIST, QString::fromUtf8(kLogoFilter));
    dlg.SetParentWnd(parentWidget());
    if (dlg.DoModal() != CKSFileDialog::IDOK)
        return;

    const QString path = dlg.GetPathName();
    // Loaded before anything is changed: a file that fails leaves the current name and preview as
    // they were.
    std::unique_ptr<CDibImage> image(LoadLogoImage(path.toStdString()));
    if (!image) {
        platform::MessageBox(res::Message("CSetupDlg", QT_TRANSLATE_NOOP("CSetupDlg", "Cannot load that image")),
                             res::Message(QCoreApplication::applicationName()));
        return;
    }
    // The name is set between a read and a write: the read keeps other typed edits, and doing it
    // after the assignment would put the old name back.
    UpdateData(true);
    m_values.logoFilename = path.toStdString();
    UpdateData(false);
    m_pPreview = std::move(image);
    // Remembered before OnMakeTrans can alter it, so that clearing the check box can restore the
    // image's own index.
    m_nPreviewTransIndex = m_pPreview->GetTransIndex();
    OnMakeTrans();
}

void CSetupDlg::OnMakeTrans()
{
    UpdateData(true);
    if (m_pPreview) {
        // An image loaded with index -1 gets its transparency here when the box is checked, and
        // goes back to -1 when it is cleared. One loaded with index 5 keeps 5 either way.
        if (m_values.makeTrans && m_pPreview->GetTransIndex() == -1)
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
    const int corner = static_cast<int>(m_values.logoLocation);
    // The logo is never scaled, and each axis is settled on its own. For a 100 by 80 area at (10,
    // 20) and a 300 by 60 logo at bottom right, left is 10 + 100 - 300 = -190 and stays, showing
    // the right-hand end; top is 20 + 80 - 60 = 40, then moves to 20 because the height fits.
    int left = (corner & 1) ? area.x() + area.width() - w : area.x();
    int top = (corner & 2) ? area.y() + area.height() - h : area.y();
    if (h < area.height())
        top = area.y();
    if (w < area.width())
        left = area.x();
    return QRect(left, top, w, h);
}

void CSetupDlg::InvalidatePreview()
{
    // Null during the first run's set-up, since the pane is made after Create.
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
    // The rectangle of an oversized logo reaches past the area, so drawing is limited to the part
    // inside.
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
    const res::Message host(QString::fromStdString(m_values.upload.hostname));
    // Stays empty while the server is acceptable. An empty host name passes under either
    // transport.
    res::Message why;
    if (m_values.upload.transport == Transport::WebDav) {
        platform::WebDavSession::Address address;
        std::string reason;
        const std::string& hostname = m_values.upload.hostname;
        if (!hostname.empty() && !platform::WebDavSession::ParseAddress(hostname, address, reason))
            why = res::Message("CSetupDlg",
                               QT_TRANSLATE_NOOP("CSetupDlg", "The WebDAV server \"%1\" is not valid: %2."),
                               {host, res::Message("WebDavSession", QByteArray::fromStdString(reason))});
    } else if (!m_values.upload.hostname.empty() && !Settings::ValidFtpHost(m_values.upload.hostname)) {
        why = res::Message("CSetupDlg", QT_TRANSLATE_NOOP("CSetupDlg", "The FTP server \"%1\" is not valid: %2."),
                           {host, res::Message("FtpSession", platform::FtpSession::kHostForm)});
    }
    if (!why.IsEmpty()) {
        platform::MessageBox(why, res::Message(QCoreApplication::applicationName()));
        if (auto* box = GetDlgItem(IDC_FTP_HOSTNAME))
            box->setFocus();
        // The dialog stays open with everything typed still in place, and nothing has been saved.
        return;
    }
    m_values.captionLocation = IsChecked(IDC_CAPTION_TOP) ? CaptionPlace::Top : CaptionPlace::Bottom;
    ReadLogoCorner();
    // The whole names: a cut name would never match its device or size again.
    m_values.size = m_cbSize ? m_cbSize->currentText().toStdString() : std::string();
    m_values.device = m_cbDevice ? m_cbDevice->currentText().toStdString() : std::string();
    m_settings.SaveEdited(m_values);
    // No read of the form may follow this: it would take the emptied box for the password.
    ForgetTypedPassword();
    EndDialog(QDialog::Accepted);
}

void CSetupDlg::OnCancel()
{
    // The edited copy is simply left behind; the next OpenDialog replaces it.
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
