/*
 * Drives a real Setup dialog with synthetic mouse and key events, and reads back its widgets, its
 * pixels and the INI file behind it. Values meant for the settings have to be stored before Make
 * runs, directly or through Open, because that is where the Settings object is built. The click,
 * typing and reading helpers look controls up in the current dialog, so it must exist first. The
 * helpers for modal dialogs poll from a timer, since the call that opens such a dialog does not
 * return until it closes.
 */
#include "SetupFixture.h"

#include "platform/store/IniDocument.h"
#include "res/ResourceIds.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

void SetupFixture::SetUp()
{
    platform::SetRegistryKey("Vornet Technologies", "");
    // An existing user's (empty) settings file: a first run's defaults, which
    // upload nowhere, have tests of their own.
    std::filesystem::create_directories(platform::ProfileFolder());
    // The temporary stream creates or empties the file and closes it at the end of this statement,
    // before ReloadProfile runs.
    std::ofstream(platform::ProfilePath()).flush();
    platform::ReloadProfile();
    // The hook captures this, so TearDown has to take it off before the fixture is gone.
    platform::SetMessageBoxHook([this](const QString& text, const QString&) { messages << text; });
}

void SetupFixture::TearDown()
{
    // The dialog was constructed from *settings, so it is destroyed first.
    dlg.reset();
    settings.reset();
    platform::SetMessageBoxHook({});
}

void SetupFixture::StoreInt(const char* section, const char* value, int32_t number)
{
    platform::WriteProfileInt(section, value, number);
    ASSERT_TRUE(platform::FlushProfile());
}

void SetupFixture::StoreString(const char* section, const char* value, const std::string& text)
{
    platform::WriteProfileString(section, value, text);
    ASSERT_TRUE(platform::FlushProfile());
}

CSetupDlg& SetupFixture::Make(QWidget* parent)
{
    settings = std::make_unique<Settings>();
    dlg = std::make_unique<CSetupDlg>(*settings, parent);
    return *dlg;
}

void SetupFixture::Open()
{
    // A dialog already built by Make is kept, so a test can give it a parent or change it before
    // Open.
    if (!dlg)
        Make();
    dlg->OpenDialog();
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    // Active, so that the focus can be checked.
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
}

void SetupFixture::Click(int id)
{
    QWidget* w = Item(id);
    ASSERT_NE(w, nullptr) << id;
    // Check boxes and radio buttons take clicks on their indicator.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
}

void SetupFixture::Type(int id, const QString& text)
{
    auto* e = qobject_cast<QLineEdit*>(Item(id));
    ASSERT_NE(e, nullptr) << id;
    e->setFocus();
    e->selectAll();
    // The explicit Delete makes Type(id, "") clear the box: keyClicks sends nothing for an empty
    // text.
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
}

QString SetupFixture::Text(int id) const
{
    auto* e = qobject_cast<QLineEdit*>(Item(id));
    return e ? e->text() : QString();
}

bool SetupFixture::Checked(int id) const
{
    auto* b = qobject_cast<QAbstractButton*>(Item(id));
    return b && b->isChecked();
}

std::string SetupFixture::IniText() const
{
    std::ifstream in(platform::ProfilePath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string SetupFixture::Stored(const char* section, const char* value) const
{
    platform::IniDocument doc;
    // The file is read and parsed afresh on each call. The two markers let a failed comparison
    // tell a broken file from a missing value.
    if (!doc.Parse(IniText()))
        return "<unparsable>";
    return doc.Get(section, value).value_or("<none>");
}

QImage SetupFixture::Shot() const
{
    // In RGB32, pixel() reports full alpha, so the results compare directly with qRgb() values.
    return dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void SetupFixture::WhenFileDialogOpens(std::function<void(QFileDialog*)> drive)
{
    // Polled from a timer owned by the Setup dialog, so it cannot outlive it.
    auto* timer = new QTimer(dlg.get());
    // Shared, because this function returns before the first timeout and the counter has to live
    // on with the callback.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, drive] {
        if (auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // Stopped before drive runs: drive may spin the event loop, and another tick would
            // call it a second time.
            timer->stop();
            timer->deleteLater();
            drive(fd);
            return;
        }
        // 200 misses at 10 ms are tolerated, about two seconds; the 201st gives up.
        if (++*tries > 200) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no file dialog";
        }
    });
    timer->start(10);
}

bool SetupFixture::RunAdvanced(const std::function<void(CAdvancedUploadDlg&)>& drive)
{
    bool seen = false;
    auto* timer = new QTimer(dlg.get());
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [&seen, timer, tries, drive] {
        if (auto* adv = qobject_cast<CAdvancedUploadDlg*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            seen = true;
            drive(*adv);
            return;
        }
        if (++*tries > 300) {
            timer->stop();
            timer->deleteLater();
        }
    });
    // Started before the click, which stays in the modal loop until drive has closed the dialog.
    timer->start(10);
    Click(res::IDC_ADVANCED);
    return seen;
}

void SetupFixture::TypeInto(platform::CDialogBase& d, int id, const QString& text)
{
    auto* e = qobject_cast<QLineEdit*>(d.GetDlgItem(id));
    ASSERT_NE(e, nullptr) << id;
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
}

void SetupFixture::ClickIn(platform::CDialogBase& d, int id)
{
    QWidget* w = d.GetDlgItem(id);
    ASSERT_NE(w, nullptr) << id;
    // Check boxes and radio buttons take clicks on their indicator.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
}

namespace setupfix {

std::string WritePalettedPng(const std::string& path, int w, int h, QRgb fill, QRgb topLeft, QRgb bottomRight)
{
    QImage img(w, h, QImage::Format_Indexed8);
    img.setColorTable({fill, topLeft, bottomRight});
    img.fill(0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // For a 40×30 image the second block covers x 30 to 39 and y 20 to 29. Where the
            // blocks overlap in a tiny image, the top-left one wins.
            if (x < 10 && y < 10)
                img.setPixel(x, y, 1);
            else if (x >= w - 10 && y >= h - 10)
                img.setPixel(x, y, 2);
        }
    }
    EXPECT_TRUE(img.save(QString::fromStdString(path), "PNG")) << path;
    return path;
}

} // namespace setupfix
