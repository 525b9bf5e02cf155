#pragma once

#include "common/TempDir.h"
#include "platform/store/Profile.h"
#include "platform/ui/CDialogBase.h"
#include "app/CAdvancedUploadDlg.h"
#include "app/CSetupDlg.h"

#include <QFileDialog>
#include <QImage>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// A real Setup dialog on the offscreen platform, its settings in a temporary
// settings home; message boxes are recorded instead of shown.
class SetupFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Values stored in the INI before the settings object loads them.
    void StoreInt(const char* section, const char* value, int32_t number);
    void StoreString(const char* section, const char* value, const std::string& text);

    // Constructs the settings object (which loads the INI) under an optional
    // parent, then opens the dialog without a modal loop.
    CSetupDlg& Make(QWidget* parent = nullptr);
    void Open();

    QWidget* Item(int id) const { return dlg->GetDlgItem(id); }
    // A user's click on a button, check box or radio button (on its indicator).
    void Click(int id);
    // Replaces an edit box's text by typing.
    void Type(int id, const QString& text);
    QString Text(int id) const;
    bool Checked(int id) const;

    std::string IniText() const;
    // A value as the INI file holds it now; "<none>" when missing.
    std::string Stored(const char* section, const char* value) const;
    // What the dialog shows, as pixels.
    QImage Shot() const;

    // Runs `drive` on the open-file dialog as soon as it is up (from inside
    // its modal loop); fails the test if none shows up.
    void WhenFileDialogOpens(std::function<void(QFileDialog*)> drive);

    // Clicks "Advanced..." and runs `drive` on the advanced dialog from
    // inside its modal loop; false when no dialog came up.
    bool RunAdvanced(const std::function<void(CAdvancedUploadDlg&)>& drive);
    static void TypeInto(platform::CDialogBase& d, int id, const QString& text);
    static void ClickIn(platform::CDialogBase& d, int id);

    TempConfigHome home;
    TempDir files;
    QStringList messages;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<CSetupDlg> dlg;
};

// Logo files for the tests, written with Qt's own image writers.
namespace setupfix {
// A paletted PNG: `fill` everywhere, `topLeft` in a 10×10 block at the top
// left and `bottomRight` in one at the bottom right.
std::string WritePalettedPng(const std::string& path, int w, int h, QRgb fill, QRgb topLeft, QRgb bottomRight);
}
