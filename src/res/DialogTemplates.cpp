#include "res/DialogTemplates.h"

#include <QtGlobal>

// Resources compiled into a static library must be registered explicitly.
static void InitIconResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace res {

namespace {

const DialogTemplate kAbout{
    100, "About this program", 224, 99, false,
    {
        {-1, Kind::GroupBox, "", 7, 4, 210, 65},
        {-1, Kind::Icon, "200", 21, 25, 21, 20},
        {-1, Kind::Label, "VornetCam 0.2.4", 57, 20, 110, 8},
        {-1, Kind::Label, "Your webcam as a still camera.", 57, 36, 110, 8},
        {-1, Kind::Label, "Grabs, saves and publishes by FTP.", 57, 48, 146, 8},
        {1, Kind::DefPushButton, "OK", 182, 77, 35, 15, Group},
    }};

const DialogTemplate kMain{
    102, "Vornet Cam", 343, 220, true,
    {
        {1, Kind::PushButton, "Quit", 299, 182, 37, 14},
        {1000, Kind::PushButton, "&Grab and Upload", 7, 132, 86, 14},
        {1002, Kind::BlackRect, "", 7, 7, 160, 121},
        {1003, Kind::BlackRect, "", 176, 7, 160, 121},
        {1005, Kind::ListBox, "", 7, 150, 287, 44, Border | VScroll | NoSel},
        {12345, Kind::PushButton, "Setup...", 299, 150, 37, 14},
        {1001, Kind::PushButton, "&Pause", 98, 132, 69, 14},
        {1004, Kind::PushButton, "&Adjust Camera...", 267, 132, 69, 14},
        {1011, Kind::Edit, "", 176, 132, 34, 14, ReadOnly | Border},
        {3, Kind::PushButton, "About...", 299, 166, 37, 14},
        {1027, Kind::Progress, "Progress1", 216, 134, 45, 10, Border},
        {1040, Kind::Edit, "", 7, 199, 329, 14, Border},
    }};


// The Setup dialog. Every label starts a group, so the two radio groups run
// from their "Location" label to the next label.
const DialogTemplate kSetup{
    130, "Vornet Cam Setup", 528, 302, false,
    {
        {1, Kind::DefPushButton, "OK", 481, 278, 39, 14},
        {1004, Kind::ComboDropList, "", 93, 19, 163, 108, VScroll},
        {-1, Kind::RightLabel, "Grabber device", 23, 19, 63, 12, Group},
        {-1, Kind::GroupBox, "Grabber settings", 8, 7, 252, 108},
        {-1, Kind::RightLabel, "Image size", 39, 38, 47, 12, Group},
        {-1, Kind::GroupBox, "Upload settings", 8, 124, 252, 168},
        {-1, Kind::RightLabel, "FTP server", 39, 204, 47, 15, Group},
        {1009, Kind::Edit, "", 93, 205, 160, 14, Border},
        {1010, Kind::RightLabel, "User name", 39, 220, 47, 15, Group},
        {1011, Kind::Edit, "", 93, 221, 160, 14, Border},
        {1012, Kind::RightLabel, "Password", 39, 237, 47, 15, Group},
        {1013, Kind::Edit, "", 93, 238, 160, 14, Border | Password},
        {1014, Kind::RightLabel, "Remote directory", 16, 252, 70, 15, Group},
        {1015, Kind::Edit, "", 93, 254, 160, 14, Border},
        {1016, Kind::RightLabel, "Upload filename", 16, 270, 70, 15, Group},
        {1017, Kind::Edit, "", 93, 271, 160, 14, Border},
        {1018, Kind::RightLabel, "Grab && Upload interval", 11, 136, 75, 15, Group},
        {1019, Kind::Edit, "", 93, 137, 44, 14, Border | Number},
        {1020, Kind::Label, "seconds", 141, 136, 47, 15, Group},
        {-1, Kind::RightLabel, "JPEG Quality", 21, 57, 65, 12, Group},
        {1021, Kind::Slider, "Slider1", 94, 55, 135, 17, TicksTop | AutoTicks},
        {1022, Kind::Edit, "", 229, 58, 24, 14, Border | ReadOnly},
        {1005, Kind::ComboDropList, "", 93, 36, 163, 108, VScroll},
        {-1, Kind::GroupBox, "Caption && Logo settings", 267, 7, 252, 267},
        {-1, Kind::RightLabel, "Caption text", 298, 17, 47, 15, Group},
        {1023, Kind::Edit, "", 350, 18, 160, 14, Border},
        {-1, Kind::RightLabel, "Location", 298, 34, 47, 15, Group},
        {1024, Kind::RadioButton, "Top", 351, 36, 31, 11},
        {1025, Kind::RadioButton, "Bottom", 384, 36, 40, 11},
        {1026, Kind::CheckBox, "Add Date", 467, 35, 42, 13},
        {-1, Kind::RightLabel, "Grab Enhancement", 15, 76, 71, 15, Group},
        {1027, Kind::CheckBox, "Auto Brightness", 94, 77, 66, 13},
        {1033, Kind::CheckBox, "Save to filesystem", 94, 157, 73, 10},
        {1034, Kind::CheckBox, "Upload to FTP server", 94, 192, 83, 10},
        {-1, Kind::RightLabel, "Full path && filename", 14, 169, 72, 15, Group},
        {1028, Kind::Edit, "", 94, 170, 160, 14, Border},
        {-1, Kind::RightLabel, "Logo filename", 298, 67, 47, 15, Group},
        {1029, Kind::Edit, "", 350, 68, 140, 14, Border},
        {-1, Kind::RightLabel, "Location", 298, 87, 47, 15, Group},
        {1030, Kind::RadioButton, "Top Left", 352, 89, 66, 11},
        {1031, Kind::RadioButton, "Top Right", 422, 89, 73, 11},
        {1032, Kind::RadioButton, "Bottom Left", 352, 103, 66, 11},
        {1035, Kind::RadioButton, "Bottom Right", 422, 103, 73, 11},
        {1036, Kind::BlackFrame, "", 350, 151, 151, 108, Hidden},
        {1037, Kind::PushButton, "...", 495, 67, 15, 14},
        {1038, Kind::CheckBox, "Make transparency from top left pixel", 350, 119, 158, 10},
        {1039, Kind::CheckBox, "Archive", 209, 157, 40, 10},
        {-1, Kind::RightLabel, "Workarounds", 15, 92, 71, 15, Group},
        {1040, Kind::CheckBox, "Fails to grab when minimized", 94, 94, 115, 13},
        {1041, Kind::PushButton, "Advanced...", 203, 189, 50, 14},
    }};

// The advanced upload settings, opened from Setup's upload group. Labels sit
// 3 units below the top of their field so that the texts stand level.
const DialogTemplate kAdvancedUpload{
    131, "Advanced upload settings", 260, 178, false,
    {
        {-1, Kind::GroupBox, "Connection", 7, 7, 246, 92},
        {1101, Kind::CheckBox, "Passive mode", 70, 20, 100, 10},
        {-1, Kind::RightLabel, "Security", 11, 35, 55, 10, Group},
        {1102, Kind::RadioButton, "None", 70, 35, 40, 10},
        {1103, Kind::RadioButton, "FTP over TLS", 112, 35, 64, 10},
        {1104, Kind::RadioButton, "SFTP", 180, 35, 40, 10},
        {-1, Kind::RightLabel, "CA file", 11, 55, 55, 10, Group},
        {1105, Kind::Edit, "", 70, 52, 156, 14, Border},
        {1106, Kind::PushButton, "...", 230, 52, 15, 14},
        {-1, Kind::RightLabel, "Key file", 11, 77, 55, 10, Group},
        {1107, Kind::Edit, "", 70, 74, 156, 14, Border},
        {1108, Kind::PushButton, "...", 230, 74, 15, 14},
        {-1, Kind::GroupBox, "Archive retention", 7, 104, 246, 50},
        {-1, Kind::RightLabel, "Keep for", 11, 119, 55, 10, Group},
        {1109, Kind::Edit, "", 70, 116, 40, 14, Border | Number},
        {-1, Kind::Label, "days (0 keeps all copies)", 114, 119, 130, 10},
        {-1, Kind::RightLabel, "At most", 11, 137, 55, 10, Group},
        {1110, Kind::Edit, "", 70, 134, 40, 14, Border | Number},
        {-1, Kind::Label, "MB (0 sets no limit)", 114, 137, 130, 10},
        {1, Kind::DefPushButton, "OK", 152, 159, 48, 14, Group},
        {2, Kind::PushButton, "Cancel", 205, 159, 48, 14},
    }};

} // namespace

const DialogTemplate* FindDialogTemplate(int id)
{
    switch (id) {
    case 100: return &kAbout;
    case 102: return &kMain;
    case 130: return &kSetup;
    case 131: return &kAdvancedUpload;
    default: return nullptr;
    }
}

const char* IconPath(int id)
{
    InitIconResources();
    switch (id) {
    case 200: return ":/icons/vornetcam-200.png";
    case 201: return ":/icons/vornetcam-201.png";
    default: return "";
    }
}

const char* LoadStringResource(int id)
{
    switch (id) {
    case 101: return "&About VornetCam...";
    case 103: return "Windows sockets initialization failed.";
    default: return "";
    }
}

} // namespace res
