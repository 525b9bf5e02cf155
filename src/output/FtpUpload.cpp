#include "output/FtpUpload.h"

void FtpUploadFile(const CSetupDlg&, const std::string&, time_t, CSampleGrabberCB&)
{
    // The FTP client is not built yet; the delivery logs nothing for it.
}
