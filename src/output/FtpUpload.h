#pragma once

#include <ctime>
#include <string>

class CSetupDlg;
class CSampleGrabberCB;

// The upload step of a delivery: publishes the file at `localPath` on the FTP
// server of the applied settings under FTP/Filename, never leaving a
// half-written file under that name. Logs its own outcome through `log`
// (one line per failure, at most one success line stamped with
// `deliveryTime`).
void FtpUploadFile(const CSetupDlg& setup, const std::string& localPath, time_t deliveryTime, CSampleGrabberCB& log);
