#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The archive of a local file: "<file>.Archive/YYYYMMDD-HHMMSS.jpg", one copy
// per saved grab, named after the local time it was made. A name already
// taken (the hour repeated when daylight saving time ends, a clock set back)
// never loses its copy: the new one is "YYYYMMDD-HHMMSS-N.jpg".

std::string ArchiveFolder(const std::string& localFile);

// True for a name that an archive copy has; `when` receives the local time
// in the name, `serial` its number after the time (0 without one).
bool IsArchiveName(const std::string& name, time_t* when = nullptr, unsigned* serial = nullptr);

// The archive copies of one folder as the program knows them: read from the
// folder once, then kept up to date as copies are made and removed.
//
// Retention does not trust the clock alone. A copy goes by age only when the
// clock says it is older than the limit AND its age is certain: the time
// between it and the newest copy found in the folder (or the clock, when it
// is at most a day past that copy), plus the time the program has known it
// (a monotonic clock). So a clock that jumps ahead
// removes nothing a correct clock would keep, and the folder is never
// emptied in one go. Copies dated in the future count as the oldest by age.
//
// The size cap never asks the clock: it removes copies in the order they
// were made, the oldest first. That is the order of their names for the
// copies found in the folder, and after all of them the copies this
// program made since, in the order it made them, whatever their names say:
// under a clock set back, the newest copies are dated in the future and our
// own are dated before them, and the cap keeps both over older ones. The
// copy just made is never removed.
class ArchiveIndex {
public:
    using Seconds = int64_t; // of the monotonic clock

    // Reads `folder` (open as `dir`). `now`: the clock; `steady`: the
    // monotonic one; `exclude`: the copy just made, dated by the same clock.
    // Copies this index knew as made by the program keep their place.
    void Scan(int dir, time_t now, Seconds steady, const std::string& exclude = std::string());
    bool Scanned() const { return m_scanned; }
    // The folder changed behind the index's back: Scan it again.
    void Invalidate() { m_scanned = false; }
    // A name for a copy made at `now`, taken by no copy known or on disk.
    std::string NewName(int dir, time_t now) const;
    // A copy this program just made.
    void Added(const std::string& name, time_t now, Seconds steady, uint64_t size, unsigned links);
    // The copies to remove so that both limits hold (0: none), never `keep`;
    // they are gone from the index. `warning` receives a line when the clock
    // looks wrong for the first time.
    std::vector<std::string> Prune(uint32_t days, uint32_t maxMB, time_t now, Seconds steady,
                                   const std::string& keep, std::string* warning);
    size_t Count() const { return m_copies.size(); }

private:
    struct Copy {
        char name[28]; // at most 26 characters
        time_t when;       // the time in its name (ours: the time it was made)
        unsigned serial;   // the number after the time
        uint64_t size;
        Seconds certain;   // age known for sure when first seen...
        Seconds seen;      // ...at this monotonic time
        unsigned links;
        uint64_t made;     // 0: found in the folder; else the order the program made it in
    };
    static bool Earlier(const Copy& a, const Copy& b);
    void Insert(const Copy& c);

    std::vector<Copy> m_copies; // by time
    uint64_t m_total = 0;
    uint64_t m_made = 0; // copies made by the program so far
    bool m_scanned = false;
    bool m_warnedAhead = false;
    bool m_warnedFuture = false;
};

// The archive of the local file, pruned on a worker thread of its own: with
// tens of thousands of copies, the window never waits for the folder.
// Every member but the worker's own runs on the main thread.
class ArchiveKeeper {
public:
    // `warn` receives the WARNING lines, on the main thread.
    explicit ArchiveKeeper(std::function<void(const std::string&)> warn);
    ~ArchiveKeeper();
    ArchiveKeeper(const ArchiveKeeper&) = delete;
    ArchiveKeeper& operator=(const ArchiveKeeper&) = delete;

    // Makes the archive copy of the grab just saved to `localFile`, whose
    // data is in `writtenFile` (the file actually written: symlinks
    // followed). A hard link when `mayLink` and the file systems allow it:
    // the local file is always replaced by a rename, so the link keeps this
    // grab unchanged. False with the errno recorded (platform::SetLastError)
    // when no copy could be made; no partial copy remains.
    bool MakeCopy(const std::string& localFile, const std::string& writtenFile, bool mayLink);
    // Prunes the archive of `localFile` to the limits, off this thread.
    void Prune(const std::string& localFile, uint32_t days, uint32_t maxMB);
    // Copies were removed behind the index's back (a full disk): read again.
    void Forget();
    // Waits until no prune runs or waits. For tests and benchmarks.
    bool WaitForIdle(std::chrono::milliseconds timeout);

private:
    struct Job {
        std::string folder;
        uint32_t days = 0, maxMB = 0;
        std::string keep;
        time_t now = 0;
    };
    void Work();
    void RunJob(const Job& job);

    std::function<void(const std::string&)> m_warn;
    QObject m_context; // receives the queued warnings; they are dropped with it

    std::mutex m_mutex; // guards everything below but the thread
    std::condition_variable m_wake, m_idle;
    std::string m_folder; // the index's
    ArchiveIndex m_index;
    std::vector<std::pair<std::string, uint64_t>> m_madeWhileScanning; // name, size
    bool m_scanning = false;
    std::string m_lastMade;
    std::optional<Job> m_job;
    bool m_busy = false;
    std::atomic<bool> m_stopping{false};

    std::thread m_worker;
};

// The archive copies in `folder`, pruned at once on this thread as a fresh
// index does: until none is older than `days` days (0: any age) and together
// they take at most `maxMB` MB of 2^20 bytes (0: any size). Only regular
// files named like archive copies are touched.
void PruneArchive(const std::string& folder, uint32_t days, uint32_t maxMB, time_t now);

// For a full disk: removes the oldest archive copies in `folder` until its
// file system has `bytes` available. Copies that share their data with
// another name (the link to the file being published) free nothing and stay.
// True when at least one copy was removed.
bool FreeArchiveSpace(const std::string& folder, uint64_t bytes);
