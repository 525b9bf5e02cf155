/*
 * Turns one captured frame into a published JPEG. CopyBitmap checks the frame against its
 * geometry, alters its pixels in place, shows it, then writes it to the local file or, when only
 * uploading, to a temporary one. The written file may be archived and uploaded before a temporary
 * one is deleted. cb.bmiHeader ends up filled for a processed frame and zeroed for one too short
 * for its geometry.
 */
#include "app/CSampleGrabberCB.h"
#include "app/CVornetCamDlg.h"
#include "output/FtpUpload.h"
#include "output/WriteJpegFile.h"
#include "platform/LastError.h"
#include "platform/LocalTime.h"
#include "platform/UniqueFile.h"
#include "settings/CSetupDlg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A new, unique, empty file "vcg…" in $TMP (else /tmp), created atomically.
std::string NewTemporaryFile()
{
    const char* tmp = std::getenv("TMP");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    std::string name;
    const int fd = platform::CreateUniqueFile(dir + "vcg", &name);
    if (fd < 0) {
        platform::SetLastError(errno);
        return std::string();
    }
    ::close(fd);
    // Closing leaves the empty file on disk, which keeps its name taken; the caller has to remove
    // it.
    return name;
}

void MakeArchiveCopy(const std::string& path)
{
    const std::string name = platform::FormatLocalTime(time(nullptr), "%Y%m%d-%H%M%S");
    const std::string dir = path + ".Archive";
    ::mkdir(dir.c_str(), 0755);
    // With an error_code, a failed copy does not throw: the upload and the log line still follow.
    std::error_code ec;
    std::filesystem::copy_file(path, dir + "/" + name + ".jpg", std::filesystem::copy_options::overwrite_existing, ec);
}

} // namespace

long CSampleGrabberCB::CopyBitmap(double, uint8_t* pBuffer, long bufferLen)
{
    CVornetCamDlg* owner = pOwner;
    CSetupDlg* setup = owner ? owner->m_pSetup : nullptr;
    if (!owner || !setup || !pBuffer)
        return 0;

    if (owner->m_bMinimised)
        owner->PauseGraphs(1);
    bSnapped = true;

    BITMAPINFOHEADER bih{};
    bih.biSize = sizeof(BITMAPINFOHEADER);
    bih.biWidth = static_cast<int32_t>(Width);
    bih.biHeight = static_cast<int32_t>(Height);
    bih.biPlanes = 1;
    bih.biBitCount = 24;

    // A frame shorter than its geometry (it cannot happen with a graph built
    // as ours are) is never processed past its end.
    const long needed = FrameStride(Width) * Height;
    if (Width <= 0 || Height <= 0 || needed > bufferLen) {
        cb.bmiHeader = BITMAPINFOHEADER{};
        return 0;
    }

    // Brightness comes before the caption, so that the adjustment never touches the caption's own
    // pixels.
    if (setup->m_applied.bAutoBrite)
        ImproveImage(bih, pBuffer);
    if (!setup->m_applied.strCaptionText.empty() || setup->m_applied.bAddDate)
        DrawCaptionToBits(bih, pBuffer);
    DisplayCapturedBits(pBuffer, bih);
    // Taken once, before writing and uploading, so that the logged time does not depend on how
    // long those take.
    const time_t deliveryTime = time(nullptr);

    std::string path;
    // With both options on, the saved file is also the one uploaded and no temporary file is made.
    if (setup->m_bSaveFile) {
        path = setup->m_strLocalFilename;
    } else if (setup->m_bFtpUpload) {
        path = NewTemporaryFile();
    } else {
        cb.bmiHeader = bih;
        return 0;
    }

    std::string error;
    if (path.empty() && !setup->m_bSaveFile) {
        // No temporary file could be made; its errno is already recorded.
        log_error("ERROR", "Couldn't create JPEG");
    } else if (!WriteJpegFile(bih, pBuffer, setup->m_applied.nJpegQuality, path, &error)) {
        log_error("ERROR", "Couldn't create JPEG");
    } else {
        if (setup->m_bSaveFile && setup->m_applied.bFileArchive)
            MakeArchiveCopy(path);
        ::chmod(path.c_str(), 0644);
        if (setup->m_bFtpUpload) {
            FtpUploadFile(*setup, path, deliveryTime, *this);
        } else {
            log_success("", platform::FormatLocalTime(deliveryTime, "%H:%M:%S") + " : Saved file successfully");
        }
    }

    // Runs after a failed write too. The upload must have finished reading the file by now.
    if (!setup->m_bSaveFile && !path.empty())
        std::remove(path.c_str());

    cb.bmiHeader = bih;
    return 0;
}
