#include "output/WebDavUpload.h"

#include "output/ActivityLog.h"
#include "output/FtpUpload.h"
#include "platform/LastError.h"
#include "platform/LocalTime.h"
#include "platform/ftp/WebDavSession.h"

namespace {

std::string Join(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    size_t start = 0;
    while (start < name.size() && name[start] == '/')
        ++start;
    return path.empty() ? name.substr(start) : path + "/" + name.substr(start);
}

// Removes what a failed step left; the step's own error is what the log
// already showed.
void RemoveTemporary(platform::WebDavSession& dav, const std::string& path)
{
    if (!dav.Aborted())
        dav.Delete(path);
}

// The answers with which a server refuses to replace an existing file by a
// MOVE; any other refusal would refuse the MOVE after a DELETE too.
bool RefusedOverwrite(int status)
{
    return status == 412 || status == 403;
}

} // namespace

void WebDavUploadFile(const UploadSettings& s, const std::string& localPath, time_t deliveryTime,
                      ActivityLog& log, platform::FtpAbort* abort)
{
    platform::WebDavSession dav(abort);
    if (!dav.Open(s.caFile)) {
        log.log_error("ERROR", "Couldn't base internet connection");
        return;
    }
    if (s.PasswordLost()) {
        platform::SetLastFtpError(0, "the stored FTP password cannot be decrypted: enter it again in Setup");
        log.log_error("ERROR", "Couldn't create ftp internet connection");
        return;
    }
    if (!dav.SetServer(s.hostname, s.username, s.password)) {
        log.log_error("ERROR", "Couldn't create ftp internet connection");
        return;
    }
    // One PROPFIND checks the server, the login and the folder before a byte
    // of the picture is sent. A folder that is missing or no folder is the
    // directory's failure; anything else is the connection's.
    const std::string& folder = s.directory;
    if (!dav.CheckCollection(folder)) {
        const int status = dav.LastStatus();
        const bool folderFault = !folder.empty() && !dav.TransportFailed() &&
                                 (status == 404 || status == 409 || status == 403 || status == 207);
        log.log_error("ERROR", folderFault ? "Couldn't set current ftp directory"
                                           : "Couldn't create ftp internet connection");
        return;
    }
    const std::string published = Join(folder, s.filename);
    const std::string temporary = Join(folder, TemporaryName(s.filename));
    if (!dav.Put(localPath, temporary)) {
        log.log_error("ERROR", "Couldn't upload file via ftp");
        RemoveTemporary(dav, temporary);
        return;
    }
    // Moved over the published file, it is never missing beyond the
    // server's own replace; only a server that refuses to replace it needs
    // it deleted first.
    bool moved = dav.Move(temporary, published);
    if (!moved && !dav.TransportFailed() && RefusedOverwrite(dav.LastStatus())) {
        if (!dav.Delete(published) && dav.LastStatus() != 404)
            log.log_error("WARNING", "Couldn't delete existing ftp file");
        moved = dav.Move(temporary, published);
    }
    if (!moved) {
        log.log_error("ERROR", "Couldn't rename ftp file");
        RemoveTemporary(dav, temporary);
        return;
    }
    // A server that copies instead leaves the temporary file, and a copy can
    // be read half-written: said, and tidied up.
    bool left = false;
    if (dav.Exists(temporary, left) && left) {
        platform::SetLastFtpError(0, "the server copied " + temporary + " instead of moving it");
        log.log_error("ERROR", "Couldn't rename ftp file");
        RemoveTemporary(dav, temporary);
        return;
    }
    log.log_success("", platform::ClockTime(deliveryTime) + " : Uploaded ftp file successfully");
}
