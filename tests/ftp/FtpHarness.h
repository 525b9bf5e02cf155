#pragma once

#include "engine/StillCamera.h"
#include "app/CVornetCamDlg.h"
#include "common/FtpServer.h"
#include "common/TempDir.h"
#include "app/CSetupDlg.h"

#include <ctime>
#include <string>
#include <vector>

// The real main window (offscreen, no camera) with its settings pointed at a
// local FTP server, its activity log read back as lines.
class FtpHarness {
public:
    FtpHarness();
    ~FtpHarness();

    Settings& Setup() { return *dlg.m_pSettings; }
    // Points the applied FTP settings at `server` with its user and password.
    void UseServer(const FtpServer& server);
    // Runs the upload step on a local file holding `content`.
    std::vector<std::string> Upload(const std::string& content, time_t when = 0);
    std::vector<std::string> LogLines() const;
    void ClearLog();

    static std::string ReadFile(const std::string& path);
    static void WriteFile(const std::string& path, const std::string& content);
    // "HH:MM:SS : Uploaded ftp file successfully" for `when`.
    static std::string SuccessLine(time_t when);
    // The lines without the one that says an SFTP host key was trusted on
    // first use: a fresh settings home trusts the test server's key at its
    // first upload.
    static std::vector<std::string> WithoutFirstTrust(std::vector<std::string> lines);

    TempHome userHome;
    TempConfigHome home;
    TempDir local;
    CVornetCamDlg dlg;
};
