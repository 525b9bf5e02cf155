#pragma once

// Resource numbers: dialog templates, controls, icons, strings and menu
// commands. The numbers are part of the program's interface (command ids that
// the tray menu shares with the buttons, settings that name their control), so
// each name keeps its number in plain view. Controls of different dialogs may
// share a number; the name says which dialog it belongs to.
namespace res {

// ---- common commands and controls ----
constexpr int IDC_STATIC = -1; // labels, icons and group boxes nothing refers to
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// ---- dialog templates ----
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_VORNETCAM_DIALOG = 102;
constexpr int IDD_SETUP = 130;
constexpr int IDD_ADVANCED_UPLOAD = 131;

// ---- strings ----
constexpr int IDS_ABOUTBOX = 101;             // "&About VornetCam..."
constexpr int IDS_SOCKETS_INIT_FAILED = 103;  // "Windows sockets initialization failed."

// ---- icons ----
constexpr int IDI_MAINFRAME = 200;  // the program's icon
constexpr int IDI_MIRRORED = 201;   // the same picture mirrored: the tray wiggle's second frame

// ---- main dialog (IDD_VORNETCAM_DIALOG); IDOK is "Quit" ----
constexpr int IDC_ABOUT = 3;
constexpr int IDC_GRAB_AND_UPLOAD = 1000;
constexpr int IDC_PAUSE = 1001;
constexpr int IDC_GRAB_PANE = 1002;       // the last grab
constexpr int IDC_VIDEO_PANE = 1003;      // the live view
constexpr int IDC_ADJUST_CAMERA = 1004;
constexpr int IDC_ACTIVITY_LOG = 1005;
constexpr int IDC_COUNTDOWN = 1011;
constexpr int IDC_COUNTDOWN_BAR = 1027;
constexpr int IDC_CAPTION = 1040;
constexpr int IDC_SETUP = 12345;

// The main window's own menu (the system menu's place): its About item.
constexpr int IDM_ABOUTBOX = 16;

// ---- tray menu ----
constexpr int IDR_TRAY_MENU = 132;
// Its items send the same commands as the main dialog's buttons where they do the same.
constexpr int ID_TRAY_ABOUT = IDC_ABOUT;                // 3
constexpr int ID_TRAY_GRAB_NOW = IDC_GRAB_AND_UPLOAD;   // 1000
constexpr int ID_TRAY_RESTORE = 32771;
constexpr int ID_TRAY_EXIT = 32772;

// ---- Setup dialog (IDD_SETUP) ----
constexpr int IDC_DEVICE = 1004;                // combo box: Grabber/Device
constexpr int IDC_SIZE = 1005;                  // combo box: Grabber/Size
constexpr int IDC_FTP_HOSTNAME = 1009;
constexpr int IDC_FTP_USERNAME_LABEL = 1010;
constexpr int IDC_FTP_USERNAME = 1011;
constexpr int IDC_FTP_PASSWORD_LABEL = 1012;
constexpr int IDC_FTP_PASSWORD = 1013;
constexpr int IDC_FTP_DIRECTORY_LABEL = 1014;
constexpr int IDC_FTP_DIRECTORY = 1015;
constexpr int IDC_FTP_FILENAME_LABEL = 1016;
constexpr int IDC_FTP_FILENAME = 1017;
constexpr int IDC_UPLOAD_INTERVAL_LABEL = 1018;
constexpr int IDC_UPLOAD_INTERVAL = 1019;
constexpr int IDC_UPLOAD_INTERVAL_UNIT = 1020;  // "seconds"
constexpr int IDC_JPEG_QUALITY = 1021;          // slider
constexpr int IDC_QUALITY_ECHO = 1022;          // the slider's value, read-only
constexpr int IDC_CAPTION_TEXT = 1023;
constexpr int IDC_CAPTION_TOP = 1024;
constexpr int IDC_CAPTION_BOTTOM = 1025;
constexpr int IDC_ADD_DATE = 1026;
constexpr int IDC_AUTO_BRITE = 1027;
constexpr int IDC_LOCAL_FILENAME = 1028;
constexpr int IDC_LOGO_FILENAME = 1029;
constexpr int IDC_LOGO_TOP_LEFT = 1030;
constexpr int IDC_LOGO_TOP_RIGHT = 1031;
constexpr int IDC_LOGO_BOTTOM_LEFT = 1032;
constexpr int IDC_SAVE_FILE = 1033;
constexpr int IDC_FTP_UPLOAD = 1034;
constexpr int IDC_LOGO_BOTTOM_RIGHT = 1035;
constexpr int IDC_LOGO_PREVIEW = 1036;          // hidden frame: where the preview is drawn
constexpr int IDC_LOGO_BROWSE = 1037;           // "..."
constexpr int IDC_MAKE_TRANS = 1038;
constexpr int IDC_FILE_ARCHIVE = 1039;
constexpr int IDC_WORKAROUND_PAUSE = 1040;
constexpr int IDC_ADVANCED = 1041;

// ---- Advanced upload settings (IDD_ADVANCED_UPLOAD) ----
constexpr int IDC_FTP_PASSIVE = 1101;
constexpr int IDC_SECURITY_NONE = 1102;
constexpr int IDC_SECURITY_TLS = 1103;
constexpr int IDC_SECURITY_SFTP = 1104;
constexpr int IDC_CA_FILE = 1105;
constexpr int IDC_CA_FILE_BROWSE = 1106;
constexpr int IDC_KEY_FILE = 1107;
constexpr int IDC_KEY_FILE_BROWSE = 1108;
constexpr int IDC_ARCHIVE_DAYS = 1109;
constexpr int IDC_ARCHIVE_MAX_MB = 1110;
constexpr int IDC_SECURITY_WEBDAV = 1111;

} // namespace res
