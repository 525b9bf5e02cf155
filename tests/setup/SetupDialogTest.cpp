/*
 * Exercises the Setup dialog without the main window: its layout, what it shows for stored values,
 * which fields are enabled, and what OK, Cancel and a bad interval do. A typical test stores INI
 * values, opens the dialog, works the controls and then looks at the dialog's values, the applied
 * settings and the INI. Several handlers read all the controls in a fixed order, and that read
 * stops at an invalid upload interval. Values exchanged before that box are then taken and those
 * after it are not, whatever the order of typing.
 */
#include "SetupFixture.h"

#include "platform/store/Secret.h"
#include "platform/ui/DataExchange.h"
#include "res/ResourceIds.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

namespace {

using namespace res;

// Adds nothing to the fixture; it gives the tests without parameters a suite of their own.
class SetupDialogTest : public SetupFixture {};

// ---------------------------------------------------------------- template

TEST_F(SetupDialogTest, TemplateBuildsEveryControlByIdKindTextAndPlace)
{
    Open();
    EXPECT_EQ(dlg->windowTitle(), "Vornet Cam Setup");
    // The expected places are kept in the template's units and mapped to pixels here, so no pixel
    // number is fixed in the test.
    EXPECT_EQ(dlg->size(), platform::MapDialogRect(0, 0, 528, 302).size());

    enum K { Button, Combo, Edit, Label, Slider, Check, Radio, Frame };
    struct Row {
        int id;
        K kind;
        const char* text;
        int x, y, cx;
    };
    const Row rows[] = {
        {IDOK, Button, "OK", 481, 278, 39},
        {IDC_DEVICE, Combo, "", 93, 19, 163},
        {IDC_FTP_HOSTNAME, Edit, "", 93, 205, 160},
        {IDC_FTP_USERNAME_LABEL, Label, "User name", 39, 220, 47},
        {IDC_FTP_USERNAME, Edit, "", 93, 221, 160},
        {IDC_FTP_PASSWORD_LABEL, Label, "Password", 39, 237, 47},
        {IDC_FTP_PASSWORD, Edit, "", 93, 238, 160},
        {IDC_FTP_DIRECTORY_LABEL, Label, "Remote directory", 16, 252, 70},
        {IDC_FTP_DIRECTORY, Edit, "", 93, 254, 160},
        {IDC_FTP_FILENAME_LABEL, Label, "Upload filename", 16, 270, 70},
        {IDC_FTP_FILENAME, Edit, "", 93, 271, 160},
        {IDC_UPLOAD_INTERVAL_LABEL, Label, "Grab && Upload interval", 11, 136, 75},
        {IDC_UPLOAD_INTERVAL, Edit, "", 93, 137, 44},
        {IDC_UPLOAD_INTERVAL_UNIT, Label, "seconds", 141, 136, 47},
        {IDC_JPEG_QUALITY, Slider, "", 94, 55, 135},
        {IDC_QUALITY_ECHO, Edit, "", 229, 58, 24},
        {IDC_SIZE, Combo, "", 93, 36, 163},
        {IDC_CAPTION_TEXT, Edit, "", 350, 18, 160},
        {IDC_CAPTION_TOP, Radio, "Top", 351, 36, 31},
        {IDC_CAPTION_BOTTOM, Radio, "Bottom", 384, 36, 40},
        {IDC_ADD_DATE, Check, "Add Date", 467, 35, 42},
        {IDC_AUTO_BRITE, Check, "Auto Brightness", 94, 77, 66},
        {IDC_SAVE_FILE, Check, "Save to filesystem", 94, 157, 73},
        {IDC_FTP_UPLOAD, Check, "Upload to FTP server", 94, 192, 83},
        {IDC_LOCAL_FILENAME, Edit, "", 94, 170, 160},
        {IDC_LOGO_FILENAME, Edit, "", 350, 68, 140},
        {IDC_LOGO_TOP_LEFT, Radio, "Top Left", 352, 89, 66},
        {IDC_LOGO_TOP_RIGHT, Radio, "Top Right", 422, 89, 73},
        {IDC_LOGO_BOTTOM_LEFT, Radio, "Bottom Left", 352, 103, 66},
        {IDC_LOGO_BOTTOM_RIGHT, Radio, "Bottom Right", 422, 103, 73},
        {IDC_LOGO_PREVIEW, Frame, "", 350, 151, 151},
        {IDC_LOGO_BROWSE, Button, "...", 495, 67, 15},
        {IDC_MAKE_TRANS, Check, "Make transparency from top left pixel", 350, 119, 158},
        {IDC_FILE_ARCHIVE, Check, "Archive", 209, 157, 40},
        {IDC_WORKAROUND_PAUSE, Check, "Fails to grab when minimized", 94, 94, 115},
        {IDC_ADVANCED, Button, "Advanced...", 203, 189, 50},
    };
    for (const Row& r : rows) {
        // Adds the control's id to each failure, as the checks in the loop share the same lines
        // for all rows.
        SCOPED_TRACE(r.id);
        QWidget* w = Item(r.id);
        ASSERT_NE(w, nullptr);
        // The height of 8 is a filler: left edge, width and, except for labels, top edge are
        // compared, but no height.
        const QRect px = platform::MapDialogRect(r.x, r.y, r.cx, 8);
        EXPECT_EQ(w->x(), px.x());
        EXPECT_EQ(w->width(), px.width());
        // A label moves to sit level with its field.
        if (r.kind != Label) {
            EXPECT_EQ(w->y(), px.y());
        }
        switch (r.kind) {
        case Button: EXPECT_EQ(qobject_cast<QPushButton*>(w)->text(), r.text); break;
        case Combo: EXPECT_NE(qobject_cast<QComboBox*>(w), nullptr); break;
        case Edit: EXPECT_NE(qobject_cast<QLineEdit*>(w), nullptr); break;
        // Compares the raw text, in which a visible ampersand is written twice; a single one would
        // mark a shortcut key.
        case Label: EXPECT_EQ(qobject_cast<QLabel*>(w)->text(), r.text); break;
        case Slider: EXPECT_NE(qobject_cast<QSlider*>(w), nullptr); break;
        case Check: EXPECT_EQ(qobject_cast<QCheckBox*>(w)->text(), r.text); break;
        case Radio: EXPECT_EQ(qobject_cast<QRadioButton*>(w)->text(), r.text); break;
        case Frame: EXPECT_FALSE(w->isVisible()) << "the preview frame only marks the area"; break;
        }
    }

    EXPECT_TRUE(qobject_cast<QPushButton*>(Item(IDOK))->isDefault());
    EXPECT_EQ(qobject_cast<QLineEdit*>(Item(IDC_FTP_PASSWORD))->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(qobject_cast<QLineEdit*>(Item(IDC_QUALITY_ECHO))->isReadOnly());
    auto* slider = qobject_cast<QSlider*>(Item(IDC_JPEG_QUALITY));
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 99);
    EXPECT_EQ(slider->tickInterval(), 10);
    EXPECT_EQ(slider->tickPosition(), QSlider::TicksAbove);

    QStringList groups;
    for (auto* g : dlg->findChildren<QGroupBox*>())
        groups << g->title();
    // findChildren follows the object tree, whose order does not matter here, so the titles are
    // sorted before comparing.
    groups.sort();
    EXPECT_EQ(groups, QStringList({"Caption && Logo settings", "Grabber settings", "Upload settings"}));

    // Tab order: the numbered controls that take the focus, as listed.
    const int tabOrder[] = {
        IDOK, IDC_DEVICE, IDC_FTP_HOSTNAME, IDC_FTP_USERNAME, IDC_FTP_PASSWORD, IDC_FTP_DIRECTORY, IDC_FTP_FILENAME,
        IDC_UPLOAD_INTERVAL, IDC_JPEG_QUALITY, IDC_QUALITY_ECHO, IDC_SIZE, IDC_CAPTION_TEXT, IDC_CAPTION_TOP,
        IDC_CAPTION_BOTTOM, IDC_ADD_DATE, IDC_AUTO_BRITE, IDC_SAVE_FILE, IDC_FTP_UPLOAD, IDC_LOCAL_FILENAME,
        IDC_LOGO_FILENAME, IDC_LOGO_TOP_LEFT, IDC_LOGO_TOP_RIGHT, IDC_LOGO_BOTTOM_LEFT, IDC_LOGO_BOTTOM_RIGHT,
        IDC_LOGO_BROWSE, IDC_MAKE_TRANS, IDC_FILE_ARCHIVE, IDC_WORKAROUND_PAUSE, IDC_ADVANCED};
    std::vector<int> chain;
    QWidget* w = Item(IDOK);
    // Follows Qt's focus chain, which is a ring, from OK until it comes back to OK. Widgets that
    // are not in the list, such as labels, are passed over. The limit of 100 ends the walk if the
    // ring keeps meeting listed controls without reaching OK.
    do {
        for (int id : tabOrder)
            if (Item(id) == w)
                chain.push_back(id);
        w = w->nextInFocusChain();
    } while (w && w != Item(IDOK) && chain.size() < 100);
    EXPECT_EQ(chain, std::vector<int>(std::begin(tabOrder), std::end(tabOrder)));
}

// ---------------------------------------------------------------- opening

struct CaptionCase {
    // The number in the INI: 1 is the top line and 0 the bottom line.
    int stored;
    bool top, bottom;
    // Differs from the stored number in the last row: 2 checks neither button, and OK then stores
    // 0, the bottom line.
    int savedAfterOk;
};

class CaptionLocationTest : public SetupFixture, public ::testing::WithParamInterface<CaptionCase> {};

TEST_P(CaptionLocationTest, RadioButtonsShowTheStoredLineAndOkStoresTopOrBottom)
{
    // One row traced: a stored 1 checks Top, OK reads that button back as 1, and the INI holds "1"
    // again.
    const CaptionCase c = GetParam();
    StoreInt("Caption", "Location", c.stored);
    Open();
    EXPECT_EQ(Checked(IDC_CAPTION_TOP), c.top);
    EXPECT_EQ(Checked(IDC_CAPTION_BOTTOM), c.bottom);
    Click(IDOK);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(static_cast<int>(dlg->m_values.captionLocation), c.savedAfterOk);
    EXPECT_EQ(Stored("Caption", "Location"), std::to_string(c.savedAfterOk));
}

INSTANTIATE_TEST_SUITE_P(Stored, CaptionLocationTest,
                         ::testing::Values(CaptionCase{1, true, false, 1}, CaptionCase{0, false, true, 0},
                                           // a value the dialog never stores checks neither button
                                           CaptionCase{2, false, false, 0}));

// Qt makes radio buttons with the same parent exclude each other unless they are grouped. Without
// two groups, the click on a logo corner would clear the caption's button.
TEST_F(SetupDialogTest, TheTwoRadioGroupsAreIndependent)
{
    // Starts at the top left, so that the click on the bottom right has a checked button to clear.
    StoreInt("Logo", "Location", 0);
    Open();
    EXPECT_TRUE(Checked(IDC_LOGO_TOP_LEFT));
    Click(IDC_CAPTION_TOP);
    Click(IDC_LOGO_BOTTOM_RIGHT);
    EXPECT_TRUE(Checked(IDC_CAPTION_TOP));
    EXPECT_TRUE(Checked(IDC_LOGO_BOTTOM_RIGHT));
    EXPECT_FALSE(Checked(IDC_LOGO_TOP_LEFT));
    EXPECT_FALSE(Checked(IDC_CAPTION_BOTTOM));
    // Already set without OK, because the click on a corner reads the controls.
    EXPECT_EQ(dlg->m_values.logoLocation, LogoCorner::BottomRight);
}

struct EnableCase {
    const char* checkSetting; // Upload/<value>
    int checkBox;
    // Must be disabled while the check box is clear and enabled while it is ticked.
    std::vector<int> fields;
    // Checked at opening and at the end, to catch a handler that disables more than the fields.
    // Empty where there is nothing to watch.
    std::vector<int> alwaysEnabled;
};

class EnableTest : public SetupFixture, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnableTest, FieldsFollowTheirCheckBox)
{
    const EnableCase& c = GetParam();
    // Stored as 0 whatever the default is, so that the first click below is the one that ticks the
    // box.
    StoreInt("Upload", c.checkSetting, 0);
    Open();
    for (int id : c.fields)
        EXPECT_FALSE(Item(id)->isEnabled()) << id << " at opening";
    for (int id : c.alwaysEnabled)
        EXPECT_TRUE(Item(id)->isEnabled()) << id;

    Click(c.checkBox);
    for (int id : c.fields)
        EXPECT_TRUE(Item(id)->isEnabled()) << id << " after ticking";

    // The second click shows that the handler follows the state of the box and does not merely
    // enable the fields once.
    Click(c.checkBox);
    for (int id : c.fields)
        EXPECT_FALSE(Item(id)->isEnabled()) << id << " after unticking";
    for (int id : c.alwaysEnabled)
        EXPECT_TRUE(Item(id)->isEnabled()) << id;
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, EnableTest,
    ::testing::Values(EnableCase{"SaveFile", IDC_SAVE_FILE, {IDC_LOCAL_FILENAME, IDC_FILE_ARCHIVE}, {}},
                      // the labels of the FTP boxes stay enabled
                      EnableCase{"FTPUpload", IDC_FTP_UPLOAD,
                                 {IDC_FTP_HOSTNAME, IDC_FTP_USERNAME, IDC_FTP_PASSWORD, IDC_FTP_DIRECTORY,
                                  IDC_FTP_FILENAME, IDC_ADVANCED},
                                 {IDC_FTP_USERNAME_LABEL, IDC_FTP_PASSWORD_LABEL, IDC_FTP_DIRECTORY_LABEL,
                                  IDC_FTP_FILENAME_LABEL}}));

struct ComboCase {
    const char* name;
    std::vector<std::string> devices, sizes;
    std::string device, size;
    // An index of -1 means no selection, as in QComboBox.
    int deviceIndex, sizeIndex;
    bool sizeEnabled;
    // What OK stores is the selected entry, so a name from the INI that matched nothing is
    // replaced by an empty one.
    std::string savedDevice, savedSize;
};

class ComboTest : public SetupFixture, public ::testing::WithParamInterface<ComboCase> {};

TEST_P(ComboTest, SelectionAtOpeningAndNamesStoredByOk)
{
    const ComboCase& c = GetParam();
    StoreString("Grabber", "Device", c.device);
    StoreString("Grabber", "Size", c.size);
    Make();
    // The lists go in before Open(), which fills the combo boxes from them and looks for the
    // stored names.
    settings->m_deviceList = c.devices;
    settings->m_sizeList = c.sizes;
    Open();
    auto* devices = qobject_cast<QComboBox*>(Item(IDC_DEVICE));
    auto* sizes = qobject_cast<QComboBox*>(Item(IDC_SIZE));
    EXPECT_EQ(devices->count(), int(c.devices.size()));
    EXPECT_EQ(devices->currentIndex(), c.deviceIndex);
    EXPECT_EQ(sizes->currentIndex(), c.sizeIndex);
    // The size box is disabled only in the row with empty lists; a stored size that is merely
    // missing from the list leaves it enabled, so another can be picked.
    EXPECT_EQ(sizes->isEnabled(), c.sizeEnabled);

    Click(IDOK);
    EXPECT_EQ(dlg->m_values.device, c.savedDevice);
    EXPECT_EQ(dlg->m_values.size, c.savedSize);
    // A fresh object loads from the INI, so it shows what the next start of the program gets and
    // not what the running settings remember.
    Settings again;
    EXPECT_EQ(again.working.device, c.savedDevice);
    EXPECT_EQ(again.working.size, c.savedSize);
}

// 222 characters in all, 22 of them before the run of x.
const std::string kLongName = "USB2.0 HD UVC WebCam: " + std::string(200, 'x');

// In the first row "Cam A" stands at 0 and 2 and the expected index is 2, so the last match wins.
// In the second, 800 x 600 is not on offer: nothing is selected and OK stores an empty size.
INSTANTIATE_TEST_SUITE_P(
    Lists, ComboTest,
    ::testing::Values(
        ComboCase{"LastEqualEntry", {"Cam A", "Cam B", "Cam A"}, {"320 x 240", "640 x 480"}, "Cam A", "640 x 480",
                  2, 1, true, "Cam A", "640 x 480"},
        ComboCase{"SizeNoLongerOffered", {"Cam A"}, {"320 x 240", "640 x 480"}, "Cam A", "800 x 600", 0, -1, true,
                  "Cam A", ""},
        ComboCase{"EmptyLists", {}, {}, "Cam A", "640 x 480", -1, -1, false, "", ""},
        // names are kept whole: a cut name would never match its device again
        ComboCase{"LongNameKeptWhole", {"Cam A", kLongName}, {"640 x 480"}, kLongName, "640 x 480", 1, 0, true,
                  kLongName, "640 x 480"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- slider

TEST_F(SetupDialogTest, QualityEchoFollowsTheSliderAndOkStoresIt)
{
    // Nothing is stored beforehand, so the 40 below is the default quality.
    Open();
    auto* slider = qobject_cast<QSlider*>(Item(IDC_JPEG_QUALITY));
    EXPECT_EQ(Text(IDC_QUALITY_ECHO), "40");

    // Dragging: the position moves while the button is down.
    slider->setSliderDown(true);
    // Checked while the slider is still held down: the echo has to follow the drag and not wait
    // for the release.
    slider->setSliderPosition(60);
    EXPECT_EQ(Text(IDC_QUALITY_ECHO), "60");
    slider->setSliderPosition(70);
    EXPECT_EQ(Text(IDC_QUALITY_ECHO), "70");
    slider->setSliderDown(false);

    // The keyboard.
    slider->setFocus();
    // Five single steps from 70 give 75, which the echo box, the member, the applied value and the
    // INI must then all show.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(Text(IDC_QUALITY_ECHO), "75");
    EXPECT_EQ(dlg->m_nQualityEcho, 75);

    Click(IDOK);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(settings->applied.jpegQuality, 75);
    EXPECT_EQ(Stored("Grabber", "JPEG Quality"), "75");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

// ---------------------------------------------------------------- validation

struct IntervalCase {
    const char* typed;
    QString message;
};

class IntervalTest : public SetupFixture, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(IntervalTest, BadIntervalBlocksOkAndSavesNothing)
{
    const IntervalCase& c = GetParam();
    Open();
    // Typed first but exchanged after the interval, so it shows that the order of reading decides
    // and not that of typing.
    Type(IDC_CAPTION_TEXT, "New caption");
    Type(IDC_UPLOAD_INTERVAL, c.typed);
    Click(IDOK);
    // Exactly one message: the failed read must not be reported a second time by OK itself.
    EXPECT_EQ(messages, QStringList{c.message});
    EXPECT_TRUE(dlg->isVisible()) << "the dialog stays open";
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_UPLOAD_INTERVAL));
    EXPECT_EQ(IniText(), "") << "nothing saved";
    // Still the default of 60, so the bad text has not reached the running settings.
    EXPECT_EQ(settings->applied.uploadInterval, 60u);
    EXPECT_EQ(dlg->m_values.captionText, "") << "reading stops at the interval box";

    // Corrected, OK goes through.
    messages.clear();
    // The caption is not typed again. It is still in its box and is taken now that the read gets
    // past the interval.
    Type(IDC_UPLOAD_INTERVAL, "30");
    Click(IDOK);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(settings->applied.uploadInterval, 30u);
    EXPECT_EQ(settings->applied.captionText, "New caption");
}

// Empty text is no number at all and gets the first message. 0 and 60001 are numbers, but each
// lies one step outside the range of 1 to 60000.
INSTANTIATE_TEST_SUITE_P(Typed, IntervalTest,
                         ::testing::Values(IntervalCase{"", "Please enter a positive integer."},
                                           IntervalCase{"0", "Please enter an integer between 1 and 60000."},
                                           IntervalCase{"60001", "Please enter an integer between 1 and 60000."}));

TEST_F(SetupDialogTest, EveryReadValidatesAndStopsAtTheIntervalBox)
{
    Open();
    Type(IDC_FTP_DIRECTORY, "pub/cam");   // exchanged before the interval
    Type(IDC_CAPTION_TEXT, "Front door"); // after it
    Type(IDC_UPLOAD_INTERVAL, "");
    // This click, not OK, starts the read, so the message shows that a handler validates in the
    // same way.
    Click(IDC_SAVE_FILE);
    EXPECT_EQ(messages, QStringList{"Please enter a positive integer."});
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_UPLOAD_INTERVAL));
    EXPECT_EQ(dlg->m_values.upload.directory, "pub/cam");
    EXPECT_EQ(dlg->m_values.captionText, "");
    // The box on the screen is ticked by now, but the read broke off before it. The value stays 0,
    // and the local filename, which follows the value, stays disabled.
    EXPECT_EQ(dlg->m_values.saveFile, 0) << "the check box comes after the interval";
    EXPECT_FALSE(Item(IDC_LOCAL_FILENAME)->isEnabled());

    // The slider reads too, and the echo stays until a read succeeds.
    messages.clear();
    auto* slider = qobject_cast<QSlider*>(Item(IDC_JPEG_QUALITY));
    // Moves the slider to 55 while the interval is still empty. The failed read leaves the echo at
    // 40, so slider and echo differ until the interval is put right.
    slider->setSliderPosition(55);
    EXPECT_EQ(messages, QStringList{"Please enter a positive integer."});
    EXPECT_EQ(Text(IDC_QUALITY_ECHO), "40");
}

// ---------------------------------------------------------------- OK and Cancel

TEST_F(SetupDialogTest, CloseBoxCancelsWithoutReading)
{
    Open();
    // No handler runs after this, so the text could reach m_values only if closing the dialog read
    // the controls.
    Type(IDC_CAPTION_TEXT, "Not taken");
    dlg->close();
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->m_values.captionText, "");
    EXPECT_EQ(IniText(), "");
}

TEST_F(SetupDialogTest, OkStoresEveryValueAndThePasswordOnlyProtected)
{
    Make();
    settings->m_deviceList = {"Cam A", "Cam B"};
    settings->m_sizeList = {"320 x 240", "640 x 480"};
    Open();
    // Picked by position here but checked by name below, because the settings store the entry's
    // text: index 1 is Cam B.
    qobject_cast<QComboBox*>(Item(IDC_DEVICE))->setCurrentIndex(1);
    qobject_cast<QComboBox*>(Item(IDC_SIZE))->setCurrentIndex(0);
    Type(IDC_FTP_DIRECTORY, "pub/cam");
    Type(IDC_FTP_FILENAME, "door.jpg");
    Type(IDC_FTP_HOSTNAME, "ftp.example.org");
    Type(IDC_FTP_PASSWORD, "s3cret pass");
    Type(IDC_FTP_USERNAME, "camera");
    Type(IDC_UPLOAD_INTERVAL, "45");
    Type(IDC_CAPTION_TEXT, "Front door");
    Click(IDC_CAPTION_TOP);
    Click(IDC_ADD_DATE);
    Click(IDC_AUTO_BRITE);
    Click(IDC_SAVE_FILE);
    // Comes after the click on the Save box, since this field is disabled until saving is ticked.
    Type(IDC_LOCAL_FILENAME, "/tmp/door.jpg");
    Click(IDC_FILE_ARCHIVE);
    // FTP upload is on by default, so this one click turns it off and 0 is expected below. It also
    // disables the FTP boxes, which is why they are filled in before it.
    Click(IDC_FTP_UPLOAD);
    Click(IDC_LOGO_TOP_LEFT);
    Click(IDC_MAKE_TRANS);
    Click(IDC_WORKAROUND_PAUSE);
    Click(IDOK);
    ASSERT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    const std::string ini = IniText();
    // Searches the whole file, so the plain password would be found under whatever key it was
    // written.
    EXPECT_EQ(ini.find("s3cret pass"), std::string::npos) << "never in the clear";
    // With position 0, rfind looks at the very start alone, which makes this a test for the
    // prefix.
    EXPECT_EQ(Stored("FTP", "Password").rfind(platform::kProtectedPrefix, 0), 0u) << ini;

    // Loaded afresh from the INI, which also proves that the protected password can be decrypted
    // to the typed text.
    Settings again;
    EXPECT_EQ(again.working.logoFilename, "");
    EXPECT_EQ(again.working.logoLocation, LogoCorner::TopLeft);
    EXPECT_EQ(again.working.makeTrans, 1);
    EXPECT_EQ(again.working.captionLocation, CaptionPlace::Top);
    EXPECT_EQ(again.working.addDate, 1);
    EXPECT_EQ(again.working.captionText, "Front door");
    EXPECT_EQ(again.working.upload.directory, "pub/cam");
    EXPECT_EQ(again.working.upload.username, "camera");
    EXPECT_EQ(again.working.upload.password, "s3cret pass");
    EXPECT_EQ(again.working.upload.hostname, "ftp.example.org");
    EXPECT_EQ(again.working.upload.filename, "door.jpg");
    EXPECT_EQ(again.working.uploadInterval, 45u);
    // Untouched in this run, so OK has to write back the default it was opened with.
    EXPECT_EQ(again.working.jpegQuality, 40);
    EXPECT_EQ(again.working.size, "320 x 240");
    EXPECT_EQ(again.working.device, "Cam B");
    EXPECT_EQ(again.working.autoBrite, 1);
    EXPECT_EQ(again.working.workaroundPause, 1);
    EXPECT_EQ(again.working.saveFile, 1);
    EXPECT_EQ(again.working.ftpUpload, 0);
    EXPECT_EQ(again.working.localFilename, "/tmp/door.jpg");
    EXPECT_EQ(again.working.fileArchive, 1);

    // The running object applied them too.
    EXPECT_EQ(settings->applied.upload.password, "s3cret pass");
    EXPECT_EQ(settings->applied.uploadInterval, 45u);
}

// A stored password that cannot be decrypted (here: no key file) shows as an
// empty box; OK without typing keeps it as stored, OK after typing stores
// what was typed.
TEST_F(SetupDialogTest, PasswordThatCannotBeDecryptedShowsEmptyAndOkStoresWhatIsTyped)
{
    const std::string lost = std::string(platform::kProtectedPrefix) + std::string(56, 'A');
    StoreString("FTP", "Password", lost);
    Open();
    EXPECT_EQ(Text(IDC_FTP_PASSWORD), "");
    Click(IDOK);
    ASSERT_EQ(dlg->result(), QDialog::Accepted);
    // The stored text must come back unchanged: an empty box means here that nothing was typed,
    // not that the password was cleared.
    EXPECT_EQ(Stored("FTP", "Password"), lost);
    EXPECT_TRUE(settings->applied.upload.PasswordLost());

    // Opens the same dialog again with the password still lost, now to replace it.
    Open();
    EXPECT_EQ(Text(IDC_FTP_PASSWORD), "");
    Type(IDC_FTP_PASSWORD, "n3w pass");
    Click(IDOK);
    ASSERT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_NE(Stored("FTP", "Password"), lost);
    // Decrypting the stored text shows that the new password was protected with a key that can be
    // used, although the run began without a key file.
    EXPECT_EQ(platform::UnprotectSecret(Stored("FTP", "Password")), "n3w pass");
    EXPECT_EQ(settings->applied.upload.password, "n3w pass");
    // Typing a password has to end the lost state as well; otherwise the old text could be written
    // back at the next save.
    EXPECT_FALSE(settings->applied.upload.PasswordLost());
}

TEST_F(SetupDialogTest, EachModalRunStartsFromTheWorkingValues)
{
    // One dialog object serves both runs, so whatever the first leaves in its members or controls
    // would show in the second.
    Make();
    QStringList seen;
    // First run: a handler reads the edits, then Esc drops them.
    QTimer::singleShot(0, dlg.get(), [&] {
        Type(IDC_CAPTION_TEXT, "Dropped by cancel");
        // This click reads the controls, so both edits are in the dialog's values before Escape.
        // Without it the cancel would have nothing to drop.
        Click(IDC_SAVE_FILE);
        QTest::keyClick(dlg.get(), Qt::Key_Escape);
    });
    EXPECT_EQ(dlg->DoModal(), QDialog::Rejected);
    EXPECT_EQ(settings->working.captionText, "");
    EXPECT_EQ(settings->working.saveFile, 0);

    // Changed behind the dialog's back between the runs; the second shows it only if opening
    // copies the working values again.
    settings->working.upload.hostname = "changed.example.org";
    QTimer::singleShot(0, dlg.get(), [&] {
        // Collected while the dialog is up and compared after DoModal() has returned.
        seen << Text(IDC_CAPTION_TEXT) << Text(IDC_FTP_HOSTNAME)
             << QString::number(Item(IDC_LOCAL_FILENAME)->isEnabled());
        Click(IDOK);
    });
    EXPECT_EQ(dlg->DoModal(), QDialog::Accepted);
    // The "0" stands for a disabled local filename: the Save tick from the first run is gone along
    // with its caption.
    EXPECT_EQ(seen, QStringList({"", "changed.example.org", "0"}));
}

} // namespace
