/*
 * Holds the program's settings as dialog members and moves them between those members and the
 * stored profile. The constructor fills them through LoadSettings, and SaveSettings writes them
 * back and flushes the profile. Both finish by calling ApplySettings, which copies part of the
 * members into m_applied, so an edited member differs from its applied copy until the next save or
 * load. The FTP password is the one value converted on the way, being protected in the profile and
 * plain in memory.
 */
#include "settings/CSetupDlg.h"

#include "platform/store/Profile.h"
#include "platform/store/Secret.h"

#include <cstdio>
#include <cstdlib>

using platform::GetProfileInt;
using platform::GetProfileString;
using platform::WriteProfileInt;
using platform::WriteProfileString;

// The placeholder anonymous FTP logins use; a setting like any other.
const char* const CSetupDlg::kDefaultPassword = "guest@example.com";
// The counterpart of a file in the root of the system drive: the home folder.
std::string CSetupDlg::DefaultLocalFilename()
{
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, since it would otherwise put the file in the root folder.
    // With HOME=/home/user the result is "/home/user/grab.jpg".
    if (home && *home)
        return std::string(home) + "/grab.jpg";
    return "/tmp/grab.jpg";
}

CSetupDlg::CSetupDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Vornet Cam Setup"));
    m_strFtpUsername = "anonymous";
    m_strFtpPassword = kDefaultPassword;
    m_strFtpHostname = "ftp";
    m_strFtpFilename = "grab.jpg";
    m_strLocalFilename = DefaultLocalFilename();
    LoadSettings();
}

CSetupDlg::~CSetupDlg() = default;

void CSetupDlg::LoadSettings()
{
    // Comes before the reads, so that they see the profile as it is stored now. A key that is
    // absent gets the default given with its read, whatever the member held before.
    platform::ReloadProfile();
    m_strLogoFilename = GetProfileString("Logo", "Filename", "");
    m_nLogoLocation = GetProfileInt("Logo", "Location", 1);
    m_bMakeTrans = GetProfileInt("Logo", "MakeTrans", 0);
    m_nCaptionLocation = GetProfileInt("Caption", "Location", 0);
    m_bAddDate = GetProfileInt("Caption", "AddDate", 0);
    m_strCaptionText = GetProfileString("Caption", "Text", "");
    m_strFtpDirectory = GetProfileString("FTP", "Directory", "");
    m_strFtpUsername = GetProfileString("FTP", "Username", "anonymous");
    {
        // The default goes through the same path as a stored value: it is plain text, so it is
        // used as it stands when UnprotectSecret yields nothing.
        std::string stored = GetProfileString("FTP", "Password", kDefaultPassword);
        // Anything that is not our protected form is the plain password; it
        // is written protected at the next save.
        auto plain = platform::UnprotectSecret(stored);
        m_strFtpPassword = plain ? *plain : stored;
    }
    m_strFtpHostname = GetProfileString("FTP", "Hostname", "ftp");
    m_strFtpFilename = GetProfileString("FTP", "Filename", "grab.jpg");
    // The profile holds signed numbers. An interval above 2147483647 is saved as a negative one,
    // and this cast brings back the original: 4294967295 is stored as -1 and read as 4294967295
    // again.
    m_nUploadInterval = static_cast<uint32_t>(GetProfileInt("FTP", "UploadInterval", 60));
    m_nJpegQuality = GetProfileInt("Grabber", "JPEG Quality", 40);
    m_strSize = GetProfileString("Grabber", "Size", "");
    m_strDevice = GetProfileString("Grabber", "Device", "");
    m_bAutoBrite = GetProfileInt("Grabber", "AutoBrite", 0);
    m_bSaveFile = GetProfileInt("Upload", "SaveFile", 0);
    m_bWorkaroundPause = GetProfileInt("Grabber", "WorkaroundPause", 0);
    m_bFtpUpload = GetProfileInt("Upload", "FTPUpload", 1);
    m_strLocalFilename = GetProfileString("Upload", "LocalFilename", DefaultLocalFilename());
    m_bFileArchive = GetProfileInt("Upload", "FileArchive", 0);

    ApplySettings();
    // The echo shows the slider's value and is derived from it, so it is set after the load and is
    // never saved.
    m_nQualityEcho = m_nJpegQuality;
}

// Logo and caption locations, picture size, device, local file name and the save and upload
// switches are not part of this copy; code that needs them has to read the members.
void CSetupDlg::ApplySettings()
{
    m_applied.strLogoFilename = m_strLogoFilename;
    m_applied.strCaptionText = m_strCaptionText;
    m_applied.strFtpDirectory = m_strFtpDirectory;
    m_applied.strFtpUsername = m_strFtpUsername;
    m_applied.strFtpPassword = m_strFtpPassword;
    m_applied.strFtpHostname = m_strFtpHostname;
    m_applied.strFtpFilename = m_strFtpFilename;
    m_applied.nUploadInterval = m_nUploadInterval;
    m_applied.nJpegQuality = m_nJpegQuality;
    m_applied.bAddDate = m_bAddDate;
    m_applied.bAutoBrite = m_bAutoBrite;
    m_applied.bWorkaroundPause = m_bWorkaroundPause;
    m_applied.bMakeTrans = m_bMakeTrans;
    m_applied.bFileArchive = m_bFileArchive;
}

void CSetupDlg::SaveSettings()
{
    WriteProfileString("Logo", "Filename", m_strLogoFilename);
    WriteProfileInt("Logo", "Location", m_nLogoLocation);
    WriteProfileInt("Logo", "MakeTrans", m_bMakeTrans);
    WriteProfileInt("Caption", "Location", m_nCaptionLocation);
    WriteProfileInt("Caption", "AddDate", m_bAddDate);
    WriteProfileString("Caption", "Text", m_strCaptionText);
    WriteProfileString("FTP", "Directory", m_strFtpDirectory);
    WriteProfileString("FTP", "Username", m_strFtpUsername);
    // Protection can fail, and then the empty string replaces any password stored earlier. The
    // other settings are still saved, and m_strFtpPassword keeps the password in memory, so it
    // stays in use until the settings are loaded again.
    if (auto protectedForm = platform::ProtectSecret(m_strFtpPassword)) {
        WriteProfileString("FTP", "Password", *protectedForm);
    } else {
        // Never store the password in the clear: without a key, drop it.
        WriteProfileString("FTP", "Password", "");
        std::fprintf(stderr, "vornetcam: cannot create %s; the FTP password is not saved\n",
                     platform::SecretKeyPath().c_str());
    }
    WriteProfileString("FTP", "Hostname", m_strFtpHostname);
    WriteProfileString("FTP", "Filename", m_strFtpFilename);
    WriteProfileInt("FTP", "UploadInterval", static_cast<int32_t>(m_nUploadInterval));
    WriteProfileInt("Grabber", "JPEG Quality", m_nJpegQuality);
    WriteProfileString("Grabber", "Size", m_strSize);
    WriteProfileString("Grabber", "Device", m_strDevice);
    WriteProfileInt("Grabber", "AutoBrite", m_bAutoBrite);
    WriteProfileInt("Grabber", "WorkaroundPause", m_bWorkaroundPause);
    WriteProfileInt("Upload", "SaveFile", m_bSaveFile);
    WriteProfileInt("Upload", "FTPUpload", m_bFtpUpload);
    WriteProfileString("Upload", "LocalFilename", m_strLocalFilename);
    WriteProfileInt("Upload", "FileArchive", m_bFileArchive);
    // Flushing comes after the last write, so that one flush covers the whole set; a setting
    // written below this line would miss it.
    platform::FlushProfile();
    // The applied copy is taken even if the password could not be stored, so it still carries the
    // password typed in.
    ApplySettings();
}

int CSetupDlg::DoModal()
{
    // The Setup dialog's controls come with their own work; until then this
    // is an empty dialog that changes nothing.
    return exec();
}
