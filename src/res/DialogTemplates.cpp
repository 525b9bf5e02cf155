/*
 * Keeps the program's dialogs as constant tables and looks them up by id, next to a small string
 * table. Texts stay English in the tables, since QT_TRANSLATE_NOOP only marks them for extraction;
 * a caller finds a template and then passes it to DialogText with each text to be shown. Row order
 * carries meaning: in the advanced upload dialog the "Security" label has Group and the next row
 * with Group is "CA file", so the four radio buttons between them form one set. The tables hold
 * vectors filled during start-up, so static initialisers in other files must not rely on them.
 */
#include "res/DialogTemplates.h"

#include "res/ResourceIds.h"
#include "res/Version.h"

#include <QCoreApplication>
#include <QtGlobal>

namespace res {

namespace {

// Rows are positional: id, kind, text, x, y, cx, cy, then style and icon. The icon row spells out
// None only to reach the icon field behind it. The version is joined to the name by literal
// concatenation, so VORNETCAM_VERSION has to be a string literal. The layout keeps a margin of 7
// units: the OK button ends at 182 + 35 = 217, level with the group box (7 + 210), in a dialog 224
// wide, and at 77 + 15 = 92 of 99 in height. Widening a control means checking these sums.
const DialogTemplate kAbout{
    IDD_ABOUTBOX, "AboutBox", QT_TRANSLATE_NOOP("AboutBox", "About this program"), 224, 99, false,
    {
        {IDC_STATIC, Kind::GroupBox, "", 7, 4, 210, 65},
        {IDC_STATIC, Kind::Icon, "", 21, 25, 21, 20, None, IDI_MAINFRAME},
        {IDC_STATIC, Kind::Label, "VornetCam " VORNETCAM_VERSION, 57, 20, 110, 8},
        {IDC_STATIC, Kind::Label, QT_TRANSLATE_NOOP("AboutBox", "Your webcam as a still camera."), 57, 36, 110, 8},
        {IDC_STATIC, Kind::Label, QT_TRANSLATE_NOOP("AboutBox", "Grabs, saves and publishes by FTP."), 57, 48, 146, 8},
        {IDOK, Kind::DefPushButton, QT_TRANSLATE_NOOP("AboutBox", "OK"), 182, 77, 35, 15, Group},
    }};

// The context in each QT_TRANSLATE_NOOP has to equal this template's context field, because
// DialogText looks texts up under that field; a row marked under another context would stay
// English. Columns line up by sums: the right pane ends at 176 + 160 = 336, as do Adjust Camera
// (267 + 69), Quit (299 + 37) and the caption box (7 + 329), which leaves 7 of the 343 units as
// margin. Pause ends at 98 + 69 = 167, the right edge of the left pane. Rows follow tab order, not
// position, so Quit comes first although it sits near the bottom; reordering rows changes keyboard
// navigation.
const DialogTemplate kMain{
    IDD_VORNETCAM_DIALOG, "CVornetCamDlg", "Vornet Cam", 343, 220, true,
    {
        {IDOK, Kind::PushButton, QT_TRANSLATE_NOOP("CVornetCamDlg", "Quit"), 299, 182, 37, 14},
        {IDC_GRAB_AND_UPLOAD, Kind::PushButton, QT_TRANSLATE_NOOP("CVornetCamDlg", "&Grab and Upload"), 7, 132, 86, 14},
        {IDC_GRAB_PANE, Kind::BlackRect, "", 7, 7, 160, 121},
        {IDC_VIDEO_PANE, Kind::BlackRect, "", 176, 7, 160, 121},
        {IDC_ACTIVITY_LOG, Kind::ListBox, "", 7, 150, 287, 44, Border | VScroll | NoSel},
        {IDC_SETUP, Kind::PushButton, QT_TRANSLATE_NOOP("CVornetCamDlg", "Setup..."), 299, 150, 37, 14},
        {IDC_PAUSE, Kind::PushButton, QT_TRANSLATE_NOOP("CVornetCamDlg", "&Pause"), 98, 132, 69, 14},
        {IDC_ADJUST_CAMERA, Kind::PushButton, QT_TRANSLATE_NOOP("CVornetCamDlg", "&Adjust Camera..."), 267, 132, 69, 14},
        {IDC_COUNTDOWN, Kind::Edit, "", 176, 132, 34, 14, ReadOnly | Border},
        {IDC_ABOUT, Kind::PushButton, QT_TRANSLATE_NOOP("CVornetCamDlg", "About..."), 299, 166, 37, 14},
        {IDC_COUNTDOWN_BAR, Kind::Progress, "Progress1", 216, 134, 45, 10, Border},
        {IDC_CAPTION, Kind::Edit, "", 7, 199, 329, 14, Border},
    }};


// The Setup dialog. Every label starts a group, so the two radio groups run
// from their "Location" label to the next label.
const DialogTemplate kSetup{
    IDD_SETUP, "CSetupDlg", QT_TRANSLATE_NOOP("CSetupDlg", "Vornet Cam Setup"), 528, 302, false,
    {
        {IDOK, Kind::DefPushButton, QT_TRANSLATE_NOOP("CSetupDlg", "OK"), 481, 278, 39, 14},
        {IDC_DEVICE, Kind::ComboDropList, "", 93, 19, 163, 108, VScroll},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "Grabber device"), 23, 19, 63, 12, Group},
        {IDC_STATIC, Kind::GroupBox, QT_TRANSLATE_NOOP("CSetupDlg", "Grabber settings"), 8, 7, 252, 108},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "Image size"), 39, 38, 47, 12, Group},
        {IDC_STATIC, Kind::GroupBox, QT_TRANSLATE_NOOP("CSetupDlg", "Upload settings"), 8, 124, 252, 168},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "FTP server"), 39, 204, 47, 15, Group},
        {IDC_FTP_HOSTNAME, Kind::Edit, "", 93, 205, 160, 14, Border},
        {IDC_FTP_USERNAME_LABEL, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "User name"), 39, 220, 47, 15, Group},
        {IDC_FTP_USERNAME, Kind::Edit, "", 93, 221, 160, 14, Border},
        {IDC_FTP_PASSWORD_LABEL, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "Password"), 39, 237, 47, 15, Group},
        {IDC_FTP_PASSWORD, Kind::Edit, "", 93, 238, 160, 14, Border | Password},
        {IDC_FTP_DIRECTORY_LABEL, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "Remote directory"), 16, 252, 70, 15, Group},
        {IDC_FTP_DIRECTORY, Kind::Edit, "", 93, 254, 160, 14, Border},
        {IDC_FTP_FILENAME_LABEL, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "Upload filename"), 16, 270, 70, 15, Group},
        {IDC_FTP_FILENAME, Kind::Edit, "", 93, 271, 160, 14, Border},
        {IDC_UPLOAD_INTERVAL_LABEL, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "Grab && Upload interval"), 11, 136, 75, 15, Group},
        {IDC_UPLOAD_INTERVAL, Kind::Edit, "", 93, 137, 44, 14, Border | Number},
        {IDC_UPLOAD_INTERVAL_UNIT, Kind::Label, QT_TRANSLATE_NOOP("CSetupDlg", "seconds"), 141, 136, 47, 15, Group},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "JPEG Quality"), 21, 57, 65, 12, Group},
        {IDC_JPEG_QUALITY, Kind::Slider, "Slider1", 94, 55, 135, 17, TicksTop | AutoTicks},
        {IDC_QUALITY_ECHO, Kind::Edit, "", 229, 58, 24, 14, Border | ReadOnly},
        {IDC_SIZE, Kind::ComboDropList, "", 93, 36, 163, 108, VScroll},
        {IDC_STATIC, Kind::GroupBox, QT_TRANSLATE_NOOP("CSetupDlg", "Caption && Logo settings"), 267, 7, 252, 267},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "Caption text"), 298, 17, 47, 15, Group},
        {IDC_CAPTION_TEXT, Kind::Edit, "", 350, 18, 160, 14, Border},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "Location"), 298, 34, 47, 15, Group},
        {IDC_CAPTION_TOP, Kind::RadioButton, QT_TRANSLATE_NOOP("CSetupDlg", "Top"), 351, 36, 31, 11},
        {IDC_CAPTION_BOTTOM, Kind::RadioButton, QT_TRANSLATE_NOOP("CSetupDlg", "Bottom"), 384, 36, 40, 11},
        {IDC_ADD_DATE, Kind::CheckBox, QT_TRANSLATE_NOOP("CSetupDlg", "Add Date"), 467, 35, 42, 13},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "Grab Enhancement"), 15, 76, 71, 15, Group},
        {IDC_AUTO_BRITE, Kind::CheckBox, QT_TRANSLATE_NOOP("CSetupDlg", "Auto Brightness"), 94, 77, 66, 13},
        {IDC_SAVE_FILE, Kind::CheckBox, QT_TRANSLATE_NOOP("CSetupDlg", "Save to filesystem"), 94, 157, 73, 10},
        {IDC_FTP_UPLOAD, Kind::CheckBox, QT_TRANSLATE_NOOP("CSetupDlg", "Upload to FTP server"), 94, 192, 83, 10},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "Full path && filename"), 14, 169, 72, 15, Group},
        {IDC_LOCAL_FILENAME, Kind::Edit, "", 94, 170, 160, 14, Border},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "Logo filename"), 298, 67, 47, 15, Group},
        {IDC_LOGO_FILENAME, Kind::Edit, "", 350, 68, 140, 14, Border},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "Location"), 298, 87, 47, 15, Group},
        {IDC_LOGO_TOP_LEFT, Kind::RadioButton, QT_TRANSLATE_NOOP("CSetupDlg", "Top Left"), 352, 89, 66, 11},
        {IDC_LOGO_TOP_RIGHT, Kind::RadioButton, QT_TRANSLATE_NOOP("CSetupDlg", "Top Right"), 422, 89, 73, 11},
        {IDC_LOGO_BOTTOM_LEFT, Kind::RadioButton, QT_TRANSLATE_NOOP("CSetupDlg", "Bottom Left"), 352, 103, 66, 11},
        {IDC_LOGO_BOTTOM_RIGHT, Kind::RadioButton, QT_TRANSLATE_NOOP("CSetupDlg", "Bottom Right"), 422, 103, 73, 11},
        {IDC_LOGO_PREVIEW, Kind::BlackFrame, "", 350, 151, 151, 108, Hidden},
        {IDC_LOGO_BROWSE, Kind::PushButton, "...", 495, 67, 15, 14},
        {IDC_MAKE_TRANS, Kind::CheckBox, QT_TRANSLATE_NOOP("CSetupDlg", "Make transparency from top left pixel"), 350, 119, 158, 10},
        {IDC_FILE_ARCHIVE, Kind::CheckBox, QT_TRANSLATE_NOOP("CSetupDlg", "Archive"), 209, 157, 40, 10},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CSetupDlg", "Workarounds"), 15, 92, 71, 15, Group},
        {IDC_WORKAROUND_PAUSE, Kind::CheckBox, QT_TRANSLATE_NOOP("CSetupDlg", "Fails to grab when minimized"), 94, 94, 115, 13},
        {IDC_ADVANCED, Kind::PushButton, QT_TRANSLATE_NOOP("CSetupDlg", "Advanced..."), 203, 189, 50, 14},
    }};

// The advanced upload settings, opened from Setup's upload group. Labels sit
// 3 units below the top of their field so that the texts stand level.
const DialogTemplate kAdvancedUpload{
    IDD_ADVANCED_UPLOAD, "CAdvancedUploadDlg", QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "Advanced upload settings"),
    260, 178, false,
    {
        {IDC_STATIC, Kind::GroupBox, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "Connection"), 7, 7, 246, 92},
        {IDC_FTP_PASSIVE, Kind::CheckBox, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "Passive mode"), 70, 20, 100, 10},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "Security"), 11, 35, 55, 10, Group},
        {IDC_SECURITY_NONE, Kind::RadioButton, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "None"), 70, 35, 34, 10},
        {IDC_SECURITY_TLS, Kind::RadioButton, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "FTP over TLS"), 106, 35, 58, 10},
        {IDC_SECURITY_SFTP, Kind::RadioButton, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "SFTP"), 166, 35, 32, 10},
        {IDC_SECURITY_WEBDAV, Kind::RadioButton, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "WebDAV"), 200, 35, 46, 10},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "CA file"), 11, 55, 55, 10, Group},
        {IDC_CA_FILE, Kind::Edit, "", 70, 52, 156, 14, Border},
        {IDC_CA_FILE_BROWSE, Kind::PushButton, "...", 230, 52, 15, 14},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "Key file"), 11, 77, 55, 10, Group},
        {IDC_KEY_FILE, Kind::Edit, "", 70, 74, 156, 14, Border},
        {IDC_KEY_FILE_BROWSE, Kind::PushButton, "...", 230, 74, 15, 14},
        {IDC_STATIC, Kind::GroupBox, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "Archive retention"), 7, 104, 246, 50},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "Keep for"), 11, 119, 55, 10, Group},
        {IDC_ARCHIVE_DAYS, Kind::Edit, "", 70, 116, 40, 14, Border | Number},
        {IDC_STATIC, Kind::Label, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "days (0 keeps all copies)"), 114, 119, 130, 10},
        {IDC_STATIC, Kind::RightLabel, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "At most"), 11, 137, 55, 10, Group},
        {IDC_ARCHIVE_MAX_MB, Kind::Edit, "", 70, 134, 40, 14, Border | Number},
        {IDC_STATIC, Kind::Label, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "MB (0 sets no limit)"), 114, 137, 130, 10},
        {IDOK, Kind::DefPushButton, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "OK"), 152, 159, 48, 14, Group},
        {IDCANCEL, Kind::PushButton, QT_TRANSLATE_NOOP("CAdvancedUploadDlg", "Cancel"), 205, 159, 48, 14},
    }};

} // namespace

// The result points at one of the constants above, so it stays valid until the program ends and
// the caller must not delete it. The case label alone decides which table is returned; the id
// stored in the table is not consulted, so the two have to name the same dialog. A new dialog
// needs a table and a case here, since the tables are local to this file and cannot be reached any
// other way.
const DialogTemplate* FindDialogTemplate(int id)
{
    switch (id) {
    case IDD_ABOUTBOX: return &kAbout;
    case IDD_VORNETCAM_DIALOG: return &kMain;
    case IDD_SETUP: return &kSetup;
    case IDD_ADVANCED_UPLOAD: return &kAdvancedUpload;
    default: return nullptr;
    }
}

// Returns the English literal whatever the desktop's language, because the macro yields its second
// argument unchanged. The pointer is never null, not even for an unknown id, and the text lives as
// long as the program, so callers may keep it and must not free it. An ampersand, as in "&About",
// marks the mnemonic letter and is part of the text.
const char* LoadStringResource(int id)
{
    switch (id) {
    case IDS_ABOUTBOX: return QT_TRANSLATE_NOOP("StringTable", "&About VornetCam...");
    case IDS_SOCKETS_INIT_FAILED: return QT_TRANSLATE_NOOP("StringTable", "Windows sockets initialization failed.");
    default: return "";
    }
}

Message StringResource(int id)
{
    // The context has to match the one the literals are marked with in LoadStringResource, or no
    // translation would be found for them. The lookup is left to the message, so the English text
    // stays available too.
    return Message("StringTable", LoadStringResource(id));
}

// Pass the template the text was taken from: "OK" is marked in three contexts here and may be
// translated differently in each. `text` has to be the marked literal itself, since it is the
// lookup key; where no translation is found, Qt returns it as it stands, which is how unmarked
// texts such as "Vornet Cam" come through. Ampersands are not resolved here: untranslated, "Grab
// && Upload interval" keeps both, and turning them into one is left to whoever shows the text.
// Translators must be installed before the call, because the returned string does not change when
// the language does.
QString DialogText(const DialogTemplate& dialog, const char* text)
{
    return QCoreApplication::translate(dialog.context, text);
}

} // namespace res
