#include "engine/StillCamera.h"

#include "output/ArchiveCopies.h"
#include "output/SaveQueue.h"
#include "output/TemporaryFiles.h"
#include "output/UploadQueue.h"
#include "output/WriteJpegFile.h"
#include "platform/LastError.h"
#include "platform/LocalTime.h"
#include "platform/Memory.h"
#include "platform/ReplaceFile.h"
#include "platform/UniqueFile.h"
#include "settings/Settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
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

// Frees the oldest archive copies when the user capped the archive and it
// shares the full disk. `reference` is a recent grab, to judge the room one
// takes.
bool FreeRoomForRetry(bool archiveOn, ArchiveKeeper* keeper, const std::string& localFile, uint32_t archiveMaxMB,
                      const std::string& failedFolder, const std::string& reference)
{
    if (!IsDiskFull(platform::GetLastError().code) || !archiveOn || archiveMaxMB == 0)
        return false;
    const std::string archive = ArchiveFolder(localFile);
    struct stat a{}, f{}, r{};
    if (::stat(archive.c_str(), &a) != 0 || ::stat(failedFolder.c_str(), &f) != 0 || a.st_dev != f.st_dev)
        return false;
    const uint64_t grab = ::stat(reference.c_str(), &r) == 0 && r.st_size > 0 ? static_cast<uint64_t>(r.st_size)
                                                                               : uint64_t{1} << 20;
    // Room for a grab and a copy of it.
    if (!FreeArchiveSpace(archive, 2 * grab))
        return false;
    if (keeper)
        keeper->Forget();
    return true;
}

} // namespace

// Everything the save thread reads of one grab: the settings as they were
// when it was made (Setup may change them meanwhile), and its frame.
struct StillCamera::SaveJob {
    BITMAPINFOHEADER bih{};
    std::unique_ptr<uint8_t[]> frame;
    size_t capacity = 0;  // bytes at `frame`
    bool pooled = false;  // a copy, given back for the next grab's
    bool toRecord = false; // the record's buffer, given back to it once saved
    uint64_t delivery = 0;
    bool save = false, upload = false, archive = false;
    bool archiveSetting = false; // Upload/Archive, for a full disk: copies may go
    int quality = 0;
    std::string localFile;
    uint32_t archiveDays = 0, archiveMaxMB = 0;
    ArchiveKeeper* keeper = nullptr;
    std::unique_ptr<UploadSettings> uploadSettings;
    time_t deliveryTime = 0;
};

std::unique_ptr<uint8_t[]> StillCamera::TakeFrameBuffer(size_t bytes, size_t* capacity)
{
    {
        std::lock_guard<std::mutex> lock(m_spareMutex);
        if (m_spare && m_spareCapacity >= bytes) {
            *capacity = m_spareCapacity;
            return std::move(m_spare);
        }
        m_spare.reset();
    }
    *capacity = bytes;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
}

void StillCamera::GiveBackFrameBuffer(std::unique_ptr<uint8_t[]> buffer, size_t capacity)
{
    std::lock_guard<std::mutex> lock(m_spareMutex);
    if (!m_spare) {
        m_spare = std::move(buffer);
        m_spareCapacity = capacity;
    }
}

long StillCamera::CopyBitmap(double, uint8_t* pBuffer, long bufferLen)
{
    Deliver(pBuffer, bufferLen, nullptr);
    return 0;
}

void StillCamera::ReturnToRecord(uint64_t delivery, std::unique_ptr<uint8_t[]> buffer, long capacity)
{
    std::lock_guard<std::recursive_mutex> lock(grabberCB.cbLock);
    CaptureInfo& cb = grabberCB.cb;
    // Not after a newer grab, nor into a record cleared meanwhile (another
    // camera or size).
    if (delivery == m_nDeliveries && !cb.pBuffer && cb.bmiHeader.biWidth > 0) {
        cb.pBuffer = std::move(buffer);
        cb.bufferCapacity = capacity;
    }
}

void StillCamera::Deliver(uint8_t* pBuffer, long bufferLen, std::unique_ptr<uint8_t[]> own, long capacity,
                          bool giveBack)
{
    Settings* setup = &m_settings;
    if (!pBuffer)
        return;
    const uint64_t delivery = ++m_nDeliveries;
    // Whatever happens below, a buffer the record keeps goes back to it.
    struct Restore {
        StillCamera* camera;
        uint64_t delivery;
        std::unique_ptr<uint8_t[]>* own;
        long capacity;
        bool giveBack;
        ~Restore()
        {
            if (giveBack && *own)
                camera->ReturnToRecord(delivery, std::move(*own), capacity);
        }
    } restore{this, delivery, &own, capacity, giveBack};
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
        return;
    }

    if (setup->applied.autoBrite)
        ImproveImage(bih, pBuffer);
    if (!setup->applied.captionText.empty() || setup->applied.addDate)
        DrawCaptionToBits(bih, pBuffer);
    cb.bmiHeader = bih;
    const time_t deliveryTime = time(nullptr);

    auto job = std::make_unique<SaveJob>();
    job->save = setup->working.saveFile;
    job->upload = setup->working.ftpUpload;
    if (!job->save && !job->upload && !m_grabPicture)
        return;
    job->bih = bih;
    job->deliveryTime = deliveryTime;
    job->archiveSetting = setup->applied.fileArchive;
    job->archive = job->save && job->archiveSetting;
    job->quality = setup->applied.jpegQuality;
    job->localFile = setup->working.localFilename;
    job->archiveDays = setup->applied.archiveDays;
    job->archiveMaxMB = setup->applied.archiveMaxMB;
    if (job->upload)
        job->uploadSettings = std::make_unique<UploadSettings>(setup->applied.upload);
    if (job->archive) {
        // Made here, so that its warnings are queued to this thread.
        if (!m_pArchive)
            m_pArchive = std::make_unique<ArchiveKeeper>(
                [this](const std::string& text) { log_success("WARNING", text); });
        job->keeper = m_pArchive.get();
    }
    // The save thread gets a frame of its own: the grabber writes the next
    // frame into the record's buffer, and the window keeps it.
    if (own) {
        job->frame = std::move(own);
        job->capacity = static_cast<size_t>(capacity);
        job->toRecord = giveBack;
        job->delivery = delivery;
    } else {
        job->frame = TakeFrameBuffer(static_cast<size_t>(needed), &job->capacity);
        if (!job->frame) {
            platform::SetLastError(ENOMEM);
            log_error("ERROR", "Couldn't take a frame of " + std::to_string(needed) + " bytes");
            return;
        }
        std::memcpy(job->frame.get(), pBuffer, static_cast<size_t>(needed));
        job->pooled = true;
    }

    if (!m_pSaves)
        m_pSaves = std::make_unique<SaveQueue>(m_log, [this] {
            if (m_pUploads)
                m_pUploads->FlushLog();
        });
    std::shared_ptr<SaveJob> shared(std::move(job));
    m_pSaves->Submit(deliveryTime, [this, shared]() { return Save(*shared); });
}

std::function<void()> StillCamera::Save(SaveJob& job)
{
    const BITMAPINFOHEADER& bih = job.bih;
    uint8_t* const pBuffer = job.frame.get();
    if (m_grabPicture)
        m_grabPicture(pBuffer, bih);
    std::function<void()> then;
    if (job.save || job.upload) {
        std::string error;
        JpegFileWritten written;
        const int quality = job.quality;
        std::string path;
        bool saved = false;
        if (job.save) {
            path = job.localFile;
            saved = WriteJpegFile(bih, pBuffer, quality, path, &error, &written);
            if (!saved && FreeRoomForRetry(job.archiveSetting, job.keeper, job.localFile, job.archiveMaxMB, WriteFolder(path), path))
                saved = WriteJpegFile(bih, pBuffer, quality, path, &error, &written);
        } else {
            path = WriteUploadFile(bih, pBuffer, quality, &error, &written);
            saved = !path.empty();
        }
        if (!saved) {
            log_error("ERROR", "Couldn't create JPEG");
        } else {
            bool archived = true;
            if (job.archive && job.keeper) {
                // A file written in place changes with the next grab: its
                // archive copy must not share its data.
                const bool mayLink = !written.inPlace;
                ArchiveKeeper& keeper = *job.keeper;
                archived = keeper.MakeCopy(path, written.target, mayLink);
                if (!archived
                    && FreeRoomForRetry(job.archiveSetting, job.keeper, job.localFile, job.archiveMaxMB, ArchiveFolder(path), written.target))
                    archived = keeper.MakeCopy(path, written.target, mayLink);
                if (archived)
                    keeper.Prune(path, job.archiveDays, job.archiveMaxMB);
                else
                    log_error("ERROR", "Couldn't create archive copy");
            }
            ::chmod(path.c_str(), 0644);
            if (job.upload) {
                // The upload owns its file from here on and removes it when
                // done. It is handed over once the save is complete.
                std::string own = job.save ? PrivateCopy(written) : std::exchange(path, std::string());
                if (own.empty()) {
                    log_error("ERROR", "Couldn't upload file via ftp");
                } else {
                    auto settings = std::shared_ptr<UploadSettings>(std::move(job.uploadSettings));
                    const time_t when = job.deliveryTime;
                    then = [this, settings, own = std::move(own), when]() mutable {
                        if (m_bEnding) {
                            std::remove(own.c_str());
                            log_success("WARNING", "Upload skipped: the program is ending (grab of "
                                                       + platform::ClockTime(when) + ")");
                            return;
                        }
                        if (!m_pUploads)
                            m_pUploads = std::make_unique<UploadQueue>(m_log);
                        m_pUploads->Submit(*settings, std::move(own), when);
                    };
                }
            } else if (archived) {
                log_success("", platform::ClockTime(job.deliveryTime) + " : Saved file successfully");
            }
        }
        if (!job.save && !path.empty())
            std::remove(path.c_str());
    }
    if (job.toRecord) {
        auto frame = std::make_shared<std::unique_ptr<uint8_t[]>>(std::move(job.frame));
        then = [this, frame, upload = std::move(then), delivery = job.delivery,
                capacity = static_cast<long>(job.capacity)]() {
            ReturnToRecord(delivery, std::move(*frame), capacity);
            if (upload)
                upload();
        };
    } else if (job.pooled) {
        GiveBackFrameBuffer(std::move(job.frame), job.capacity);
    } else {
        job.frame.reset();
        platform::ReturnFreeMemory();
    }
    return then;
}

