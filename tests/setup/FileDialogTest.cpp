/*
 * Presses Setup's browse button and works the Qt file dialog that opens. The steps for that dialog
 * are registered before the click, because the click returns only once the dialog has closed. A
 * chosen image becomes the working logo name and the preview, a file that does not load leaves
 * both alone, and the applied settings wait for OK. The last suite checks that the main window's
 * enabled state and the focus are put back.
 */
#include "SetupFixture.h"

#include "settings/CDibImage.h"
#include "app/CKSFileDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <fstream>

namespace {

// Serves two checks: the bare conversion of the filter string and the list that the open dialog
// really offers. The order counts in both.
const QStringList kLogoFilters = {
    "Image files (*.png *.jpg *.jpeg *.gif *.bmp)",
    "PNG files (*.png)",
    "JPEG files (*.jpg *.jpeg)",
    "GIF files (*.gif)",
    "BMP files (*.bmp)",
};

TEST(CKSFileDialogTest, ClassicFilterBecomesQtNameFilters)
{
    EXPECT_EQ(CKSFileDialog::NameFilters(QString::fromUtf8(CSetupDlg::kLogoFilter)), kLogoFilters);
    // A description and its pattern, closed by a double bar, make one entry with the pattern in
    // brackets. An empty filter makes an empty list, not a list with one empty entry.
    EXPECT_EQ(CKSFileDialog::NameFilters("All files|*.*||"), QStringList{"All files (*.*)"});
    EXPECT_TRUE(CKSFileDialog::NameFilters("").isEmpty());
}

class FileDialogTest : public SetupFixture {
protected:
    // A file chosen in the dialog (its name in the name box), then Open.
    static void Choose(QFileDialog* fd, const std::string& path)
    {
        // The dialog lists its folder in the background and selects the
        // initial name once the listing arrives; choose after that.
        const QString dir = QFileInfo(QString::fromStdString(path)).absolutePath();
        // The least number of rows to wait for. The model also lists entries that these patterns
        // leave out, such as folders or the TIFF of a later test, hence the >= below.
        const qsizetype listed = QDir(dir).entryList({"*.png", "*.jpg", "*.jpeg", "*.gif", "*.bmp"}, QDir::Files).size();
        auto* model = fd->findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowCount(model->index(dir)) >= listed; }, 5000));
        fd->selectFile(QString::fromStdString(path));
        // selectFile leaves the name box alone while it has the focus; type it.
        fd->findChild<QLineEdit*>("fileNameEdit")->setText(QFileInfo(QString::fromStdString(path)).fileName());
        // Called through QDialog, where accept() is public; QFileDialog makes it protected. The
        // call is virtual, so QFileDialog's own checks of the name still run.
        static_cast<QDialog*>(fd)->accept();
        // Still visible means that the name was refused. Without the reject() the click on the
        // browse button would never return and the test would hang.
        if (fd->isVisible()) {
            ADD_FAILURE() << "the dialog did not take " << path;
            fd->reject();
        }
    }

    // The currently previewed image, to tell whether it was replaced.
    const CDibImage* Preview() const { return dlg->m_pPreview.get(); }

    void OpenWithLogo()
    {
        // 40 by 30 pixels, so the width alone tells this logo from the 64 by 48 image chosen
        // later.
        oldLogo = setupfix::WritePalettedPng(files.file("old.png"), 40, 30, qRgb(1, 2, 3), qRgb(4, 5, 6),
                                             qRgb(7, 8, 9));
        StoreString("Logo", "Filename", oldLogo);
        Open();
        // Without a first preview, a later check that it was kept would compare null with null and
        // pass.
        ASSERT_NE(Preview(), nullptr);
    }
    std::string oldLogo;
};

TEST_F(FileDialogTest, DialogIsCentredWithTheLogoFiltersAndTheWorkingName)
{
    OpenWithLogo();
    // Filled in the callback and checked after the click, when the file dialog has already closed.
    QStringList filters, selected;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QString suffix;
    QRect geometry, screen;
    WhenFileDialogOpens([&](QFileDialog* fd) {
        filters = fd->nameFilters();
        selected = fd->selectedFiles();
        mode = fd->fileMode();
        suffix = fd->defaultSuffix();
        geometry = fd->geometry();
        screen = fd->screen()->availableGeometry();
        fd->reject();
    });
    Click(res::IDC_LOGO_BROWSE);
    EXPECT_EQ(filters, kLogoFilters);
    EXPECT_EQ(selected, QStringList{QString::fromStdString(oldLogo)});
    EXPECT_EQ(mode, QFileDialog::ExistingFile) << "existing files only";
    EXPECT_EQ(suffix, "png");
    // One pixel of play, because QRect::center() rounds to whole pixels and the two sizes may
    // differ in being odd or even.
    EXPECT_LE(std::abs(geometry.center().x() - screen.center().x()), 1) << geometry.x();
    EXPECT_LE(std::abs(geometry.center().y() - screen.center().y()), 1) << geometry.y();

    // Cancel changes nothing.
    EXPECT_EQ(dlg->m_values.logoFilename, oldLogo);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(FileDialogTest, ChosenImageBecomesTheWorkingNameAndThePreview)
{
    OpenWithLogo();
    StoreInt("Logo", "MakeTrans", 1);
    const std::string chosen = setupfix::WritePalettedPng(files.file("new logo.png"), 64, 48, qRgb(10, 20, 30),
                                                          qRgb(40, 50, 60), qRgb(70, 80, 90));
    Click(res::IDC_MAKE_TRANS); // make transparency: on
    // Not read by the typing itself; it reaches m_values only because the browse handler reads the
    // controls, which is checked below.
    Type(res::IDC_CAPTION_TEXT, "Read with the choice");
    WhenFileDialogOpens([&](QFileDialog* fd) {
        Choose(fd, chosen);
    });
    Click(res::IDC_LOGO_BROWSE);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(dlg->m_values.logoFilename, chosen);
    EXPECT_EQ(Text(res::IDC_LOGO_FILENAME).toStdString(), chosen);
    EXPECT_EQ(dlg->m_values.captionText, "Read with the choice") << "the controls were read";
    ASSERT_NE(Preview(), nullptr);
    EXPECT_EQ(Preview()->GetWidth(), 64);
    // Two separate numbers: -1 is what the file itself brings, namely no transparent colour, while
    // the preview uses index 1 from its top left pixel because the box is ticked.
    EXPECT_EQ(dlg->m_nPreviewTransIndex, -1) << "its own index, before the top-left rule";
    EXPECT_EQ(Preview()->GetTransIndex(), 1) << "the top-left rule applied to the new preview";
    EXPECT_EQ(settings->applied.logoFilename, oldLogo) << "nothing applied before OK";
}

TEST_F(FileDialogTest, FileThatDoesNotLoadKeepsTheOldLogo)
{
    // A TIFF is not offered by the filter, but a typed name gets through.
    OpenWithLogo();
    const std::string tiff = files.file("photo.tiff");
    std::ofstream(tiff, std::ios::binary) << "II*\0 not really an image";
    // The address is kept, not the size: loading the old file again would give an image that looks
    // the same but is another object.
    const CDibImage* before = Preview();
    WhenFileDialogOpens([&](QFileDialog* fd) {
        Choose(fd, tiff);
    });
    Click(res::IDC_LOGO_BROWSE);
    EXPECT_EQ(messages, QStringList{"Cannot load that image"});
    EXPECT_EQ(dlg->m_values.logoFilename, oldLogo);
    EXPECT_EQ(Text(res::IDC_LOGO_FILENAME).toStdString(), oldLogo);
    EXPECT_EQ(Preview(), before);
}

struct ParentCase {
    const char* name;
    bool parentEnabled;
};

class FileDialogParentTest : public FileDialogTest, public ::testing::WithParamInterface<ParentCase> {
protected:
    // A Qt parent deletes its children, so the window must outlive the dialog that was made with
    // it as parent. The base class therefore tears down first.
    void TearDown() override
    {
        FileDialogTest::TearDown();
        mainWnd.reset();
    }
    std::unique_ptr<QWidget> mainWnd = std::make_unique<QWidget>();
};

TEST_P(FileDialogParentTest, MainWindowDisabledOnlyIfItWasEnabledAndFocusComesBack)
{
    mainWnd->setEnabled(GetParam().parentEnabled);
    Make(mainWnd.get());
    Open();
    Item(res::IDC_LOGO_BROWSE)->setFocus();
    // Each flag starts at the opposite of the expected value, so a callback that never ran cannot
    // pass the checks.
    bool mainEnabledDuring = true, dialogEnabledDuring = false, opened = false;
    WhenFileDialogOpens([&](QFileDialog* fd) {
        opened = true;
        mainEnabledDuring = mainWnd->isEnabled();
        dialogEnabledDuring = fd->isEnabled();
        fd->reject();
    });
    // Returns after the callback has rejected the file dialog, so the flags are set by the next
    // line.
    QTest::keyClick(Item(res::IDC_LOGO_BROWSE), Qt::Key_Space);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(mainEnabledDuring);
    EXPECT_TRUE(dialogEnabledDuring);
    // A window that was already disabled must stay so; enabling it regardless would pass the first
    // row and fail the second.
    EXPECT_EQ(mainWnd->isEnabled(), GetParam().parentEnabled);
    if (GetParam().parentEnabled) {
        EXPECT_EQ(dlg->focusWidget(), Item(res::IDC_LOGO_BROWSE)) << "the focus is given back";
    }
}

INSTANTIATE_TEST_SUITE_P(Parent, FileDialogParentTest,
                         ::testing::Values(ParentCase{"Enabled", true}, ParentCase{"AlreadyDisabled", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
