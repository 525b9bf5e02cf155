/*
 * Drives the real dialog's upload step and reads the outcome back from the list box that holds its
 * log. The constructor sets the registry key and replaces the message box before it creates the
 * dialog. UseServer then fills the settings that the next Upload works with, and Upload returns
 * that run's lines alone because it clears the log first.
 */
#include "FtpHarness.h"

#include "output/Upload.h"
#include "platform/store/Profile.h"
#include "platform/ui/CDialogBase.h"

#include <QListWidget>
#include <fstream>
#include <sstream>

FtpHarness::FtpHarness()
{
    platform::SetRegistryKey("Vornet Technologies", "");
    // No camera here: the window reports that once; the test does not care.
    platform::SetMessageBoxHook([](const QString&, const QString&) {});
    dlg.Create();
}

FtpHarness::~FtpHarness()
{
    platform::SetMessageBoxHook(nullptr);
}

void FtpHarness::UseServer(const FtpServer& server)
{
    auto& a = Setup().applied.upload;
    a.hostname = server.Host();
    a.username = server.User();
    a.password = server.Password();
    a.directory.clear();
    a.filename = "grab.jpg";
}

std::vector<std::string> FtpHarness::Upload(const std::string& content, time_t when)
{
    ClearLog();
    const std::string path = local.file("upload.jpg");
    WriteFile(path, content);
    // A `when` of 0 means now, so a caller that needs to predict the success line has to pass a
    // time.
    UploadFile(Setup(), path, when ? when : time(nullptr), dlg.Camera().Log());
    return LogLines();
}

std::vector<std::string> FtpHarness::LogLines() const
{
    std::vector<std::string> lines;
    for (int i = 0; dlg.m_lbLog && i < dlg.m_lbLog->count(); ++i)
        lines.push_back(dlg.m_lbLog->item(i)->text().toStdString());
    return lines;
}

void FtpHarness::ClearLog()
{
    if (dlg.m_lbLog)
        dlg.m_lbLog->clear();
}

std::string FtpHarness::ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void FtpHarness::WriteFile(const std::string& path, const std::string& content)
{
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the caller goes on.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> FtpHarness::WithoutFirstTrust(std::vector<std::string> lines)
{
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("Trusted the new SSH host key of "); });
    return lines;
}

std::string FtpHarness::SuccessLine(time_t when)
{
    struct tm local{};
    localtime_r(&when, &local);
    char t[16];
    strftime(t, sizeof t, "%H:%M:%S", &local);
    return std::string(t) + " : Uploaded ftp file successfully";
}
