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
        {-1, Kind::Label, "A webcam turned into an unattended still camera.", 57, 36, 110, 8},
        {-1, Kind::Label, "Saves each grab as JPEG and publishes it by FTP.", 57, 48, 146, 8},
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

} // namespace

const DialogTemplate* FindDialogTemplate(int id)
{
    switch (id) {
    case 100: return &kAbout;
    case 102: return &kMain;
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
