#include "engine/StillCamera.h"

#include "output/ArchiveCopies.h"
#include "output/TemporaryFiles.h"
#include "output/UploadQueue.h"
#include "output/WriteJpegFile.h"
#include "platform/LastError.h"
#include "platform/LocalTime.h"
#include "platform/ReplaceFile.h"
#include "platform/UniqueFile.h"
#include "settings/Settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A new, unique, empty file "<prefix>…", created atomically; empty with the
// errno recorded when none could be made.
std::string NewUniqueFile(const std::string& prefix)
{
    std::string name;
    if (!platform::CreateUniqueFile(prefix, &name)) {
        platform::SetLastError(errno);
        return std::string();
    }
    return name;
}

// A new, unique, empty file "vcg…" in $TMPDIR (else $TMP, else /tmp).
std::string NewTemporaryFile()
{
    return NewUniqueFile(TmpFolder() + "/vcg");
}

bool IsDiskFull(int code)
{
    return code == ENOSPC || code == EDQUOT;
}

// Upload only: the picture is written where it fits, $TMPDIR first, as the
// save falls back for its private copy. Empty with the error recorded when
// it fits nowhere.
std::string WriteUploadFile(const BITMAPINFOHEADER& bih, const uint8_t* bits, int quality, std::string* error,
                            JpegFileWritten* written)
{
    platform::LastError first;
    for (const std::string& dir : TemporaryFolders()) {
        std::string path = NewUniqueFile(dir + "/vcg");
        if (!path.empty()) {
            if (WriteJpegFile(bih, bits, quality, path, error, written))
                return path;
            ::unlink(path.c_str());
        }
        if (first.code == 0 && !first.hasFtpReply)
            first = platform::GetLastError();
        const int code = platform::GetLastError().code;
        // Another folder helps against a full or missing one, not against
        // a frame that cannot be encoded.
        if (!path.empty() && !IsDiskFull(code) && code != EACCES && code != EROFS)
            return std::string();
    }
    platform::SetLastError(first.code);
    return std::string();
}

// The upload's own copy of the grab just written: the upload runs on while
// the next grab replaces the local file. A hard link when the file was
// replaced by a rename (the next grab writes a new file), else a copy. Empty
// with the errno recorded when none could be made.
std::string PrivateCopy(const JpegFileWritten& written)
{
    // In $TMPDIR; else a hidden file beside the grab, as the local save alone
    // never needed $TMPDIR.
    for (bool beside : {false, true}) {
        std::string copy = beside ? NewUniqueFile(platform::FolderOf(written.target) + "/.vcg") : NewTemporaryFile();
        if (copy.empty())
            continue;
        if (platform::LinkOrCopyFile(written.target, copy, !written.inPlace))
            return copy;
        platform::SetLastError(errno);
        ::unlink(copy.c_str());
    }
    return std::string();
}

// The folder the JPEG of `path` is written in: a symlink's target's.
std::string WriteFolder(const std::string& path)
{
    std::string target;
    return platform::FolderOf(platform::FinalTarget(path, &target) ? target : path);
}

} // namespace

// Frees the oldest archive copies when the user capped the archive and it
// shares the full disk. `reference` is a recent grab, to judge the room one
// takes.
bool StillCamera::FreeRoomForRetry(const std::string& failedFolder, const std::string& reference)
{
    const Settings& setup = m_settings;
    if (!IsDiskFull(platform::GetLastError().code) || !setup.m_applied.bFileArchive
        || setup.m_applied.nArchiveMaxMB == 0)
        return false;
    const std::string archive = ArchiveFolder(setup.m_strLocalFilename);
    struct stat a{}, f{}, r{};
    if (::stat(archive.c_str(), &a) != 0 || ::stat(failedFolder.c_str(), &f) != 0 || a.st_dev != f.st_dev)
        return false;
    const uint64_t grab = ::stat(reference.c_str(), &r) == 0 && r.st_size > 0 ? static_cast<uint64_t>(r.st_size)
                                                                               : uint64_t{1} << 20;
    // Room for a grab and a copy of it.
    if (!FreeArchiveSpace(archive, 2 * grab))
        return false;
    if (m_pArchive)
        m_pArchive->Forget();
    return true;
}

long StillCamera::CopyBitmap(double, uint8_t* pBuffer, long bufferLen)
{
    Settings* setup = &m_settings;
    if (!pBuffer)
        return 0;
    // Uploads that ended before this grab are logged before it.
    if (m_pUploads)
        m_pUploads->FlushLog();

    if (m_bUnattended)
        PauseGraphs(true);
    grabberCB.bSnapped = true;
    CaptureInfo& cb = grabberCB.cb;
    const long Width = grabberCB.Width;
    const long Height = grabberCB.Height;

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

    if (setup->m_applied.bAutoBrite)
        ImproveImage(bih, pBuffer);
    if (!setup->m_applied.strCaptionText.empty() || setup->m_applied.bAddDate)
        DrawCaptionToBits(bih, pBuffer);
    emit grabProcessed(pBuffer, bih);
    const time_t deliveryTime = time(nullptr);

    if (!setup->m_bSaveFile && !setup->m_bFtpUpload) {
        cb.bmiHeader = bih;
        return 0;
    }

    std::string error;
    JpegFileWritten written;
    const bool archive = setup->m_bSaveFile && setup->m_applied.bFileArchive;
    const int quality = setup->m_applied.nJpegQuality;
    std::string path;
    bool saved = false;
    if (setup->m_bSaveFile) {
        path = setup->m_strLocalFilename;
        saved = WriteJpegFile(bih, pBuffer, quality, path, &error, &written);
        if (!saved && FreeRoomForRetry(WriteFolder(path), path))
            saved = WriteJpegFile(bih, pBuffer, quality, path, &error, &written);
    } else {
        path = WriteUploadFile(bih, pBuffer, quality, &error, &written);
        saved = !path.empty();
    }
    if (!saved) {
        log_error("ERROR", "Couldn't create JPEG");
    } else {
        bool archived = true;
        if (archive) {
            // A file written in place changes with the next grab: its archive
            // copy must not share its data.
            const bool mayLink = !written.inPlace;
            if (!m_pArchive)
                m_pArchive = std::make_unique<ArchiveKeeper>(
                    [this](const std::string& text) { log_success("WARNING", text); });
            ArchiveKeeper& keeper = *m_pArchive;
            archived = keeper.MakeCopy(path, written.target, mayLink);
            if (!archived && FreeRoomForRetry(ArchiveFolder(path), written.target))
                archived = keeper.MakeCopy(path, written.target, mayLink);
            if (archived)
                keeper.Prune(path, setup->m_applied.nArchiveDays, setup->m_applied.nArchiveMaxMB);
            else
                log_error("ERROR", "Couldn't create archive copy");
        }
        ::chmod(path.c_str(), 0644);
        if (setup->m_bFtpUpload) {
            // The upload owns its file from here on and removes it when done.
            std::string own = setup->m_bSaveFile ? PrivateCopy(written) : std::exchange(path, std::string());
            if (own.empty()) {
                log_error("ERROR", "Couldn't upload file via ftp");
            } else {
                if (!m_pUploads)
                    m_pUploads = std::make_unique<UploadQueue>(m_log);
                m_pUploads->Submit(setup->m_applied, std::move(own), deliveryTime);
            }
        } else if (archived) {
            log_success("", platform::ClockTime(deliveryTime) + " : Saved file successfully");
        }
    }

    if (!setup->m_bSaveFile && !path.empty())
        std::remove(path.c_str());

    cb.bmiHeader = bih;
    return 0;
}
