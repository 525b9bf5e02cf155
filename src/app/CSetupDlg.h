#pragma once

#include "platform/ui/CDialogBase.h"
#include "settings/Settings.h"

#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDibImage;
class QComboBox;
class QPainter;

// The Setup dialog (template IDD_SETUP): the window's editor of the
// settings. One object lives for the whole run; the main window reaches it
// through m_pSetup and runs it with DoModal. Each run edits a copy of the
// settings' working values; OK hands the copy back (saved and applied),
// a cancel drops it.
class CSetupDlg : public platform::CDialogBase {
    Q_OBJECT
public:
    explicit CSetupDlg(Settings& settings, QWidget* parent = nullptr);
    ~CSetupDlg() override;

    // Runs the dialog modally; QDialog::Accepted (IDOK) or Rejected. A
    // cancelled run (Esc, the close box) changes no setting: edits the
    // handlers had read, and those confirmed in the Advanced dialog, are
    // dropped with the copy.
    int DoModal();
    // The start of each run without the modal loop: takes a fresh copy of
    // the working values, builds the controls the first time, fills them
    // from the copy and initialises the dialog. Tests call it and show()
    // the dialog to drive it.
    void OpenDialog();

    // The copy this run edits.
    SettingsValues m_values;
    // Echo of the JPEG quality shown beside the slider.
    int32_t m_nQualityEcho = 40;

    // The logo preview area: the hidden frame IDC_LOGO_PREVIEW's rectangle in the
    // dialog's coordinates; where the preview image is drawn within it.
    QRect PreviewArea() const;
    QRect PreviewImageRect() const;

    // ---- dialog state ----
    QComboBox* m_cbSize = nullptr;    // IDC_SIZE
    QComboBox* m_cbDevice = nullptr;  // IDC_DEVICE
    // The logo preview and the transparent index it had when it was loaded.
    std::unique_ptr<CDibImage> m_pPreview;
    int m_nPreviewTransIndex = -1;

    // The logo file filter of the "..." button.
    static const char* const kLogoFilter;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(platform::CDataExchange* pDX) override;
    bool OnCommand(int id) override;
    void OnOK() override;
    void OnCancel() override;
    // Empties the password box as the dialog closes.
    void ForgetTypedPassword();

    void OnSaveFile();     // IDC_SAVE_FILE
    void OnFtpUpload();    // IDC_FTP_UPLOAD
    void OnBrowse();       // IDC_LOGO_BROWSE "..."
    void OnLogoCorner();   // the four IDC_LOGO_ corner buttons
    void OnMakeTrans();    // IDC_MAKE_TRANS
    void OnAdvanced();     // IDC_ADVANCED "Advanced..."
    // Every user move of the slider: keeps the echo IDC_QUALITY_ECHO in step.
    void OnQualitySlider();

private:
    class PreviewPane;
    // Draws the preview area (dialog coordinates) and repaints it.
    void PaintPreview(QPainter& dc) const;
    void InvalidatePreview();

    bool IsChecked(int id) const;
    // Takes Logo/Location from the corner radio buttons.
    void ReadLogoCorner();
    void FillCombo(QComboBox* combo, const std::vector<std::string>& list, const std::string& selected);

    bool m_bInSliderHandler = false;
    PreviewPane* m_pPreviewPane = nullptr;
    Settings& m_settings;
};
