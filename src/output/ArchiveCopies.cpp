#include "output/ArchiveCopies.h"

#include "platform/LastError.h"
#include "platform/LocalTime.h"
#include "platform/ReplaceFile.h"
#include "platform/UniqueFile.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr time_t kDay = 86400;
// A copy this far past the clock is dated in the future. Above an hour: in
// the hour repeated at the end of daylight saving time, a name's time may
// be read as the later of its two moments.
constexpr time_t kFutureSlack = 2 * 3600;

ArchiveIndex::Seconds SteadyNow()
{
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

// Archive names are at most 26 characters; `to` holds 27 or more.
template <size_t N>
void CopyName(char (&to)[N], const char* from)
{
    const size_t n = std::min(std::strlen(from), N - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

int Digits(const std::string& s, size_t at, size_t n)
{
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Calls `each(name, stat)` for each regular file named like an archive copy.
template <typename Each>
void ForEachCopy(int dir, Each each)
{
    platform::UniqueFd listFd(::dup(dir));
    if (!listFd)
        return;
    DIR* d = ::fdopendir(listFd.get());
    if (!d)
        return;
    listFd.release(); // the directory stream closes it
    ::rewinddir(d);
    while (const dirent* e = ::readdir(d)) {
        struct stat st{};
        time_t when = 0;
        unsigned serial = 0;
        if (!IsArchiveName(e->d_name, &when, &serial) || ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(st.st_mode))
            continue;
        each(e->d_name, when, serial, st);
    }
    ::closedir(d);
}

// The archive folder, never through a link MayFollowLink refuses: a
// "grab.jpg.Archive" another user planted in a shared folder would have
// copies written, and pruned, wherever it points. EACCES then.
platform::UniqueFd OpenArchiveFolder(const std::string& folder)
{
    if (!platform::MayFollowLink(folder)) {
        errno = EACCES;
        return platform::UniqueFd();
    }
    return platform::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

uint64_t Available(int dir)
{
    struct statvfs vfs{};
    if (::fstatvfs(dir, &vfs) != 0)
        return 0;
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::string Days(time_t seconds)
{
    return std::to_string((seconds + kDay / 2) / kDay);
}

} // namespace

std::string ArchiveFolder(const std::string& localFile)
{
    return localFile + ".Archive";
}

bool IsArchiveName(const std::string& name, time_t* when, unsigned* serial)
{
    // "YYYYMMDD-HHMMSS.jpg" or "YYYYMMDD-HHMMSS-N.jpg" (N: 1 to 999999).
    if (name.size() < 19 || name.size() > 26 || name[8] != '-' || name.compare(name.size() - 4, 4, ".jpg") != 0)
        return false;
    unsigned number = 0;
    if (name.size() > 19) {
        const size_t digits = name.size() - 20;
        if (name[15] != '-' || digits == 0 || name[16] == '0')
            return false;
        const int n = Digits(name, 16, digits);
        if (n < 0)
            return false;
        number = static_cast<unsigned>(n);
    }
    struct tm t{};
    t.tm_year = Digits(name, 0, 4) - 1900;
    t.tm_mon = Digits(name, 4, 2) - 1;
    t.tm_mday = Digits(name, 6, 2);
    t.tm_hour = Digits(name, 9, 2);
    t.tm_min = Digits(name, 11, 2);
    t.tm_sec = Digits(name, 13, 2);
    if (t.tm_year < 0 || t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour < 0
        || t.tm_hour > 23 || t.tm_min < 0 || t.tm_min > 59 || t.tm_sec < 0 || t.tm_sec > 60)
        return false;
    if (when) {
        t.tm_isdst = -1;
        *when = std::mktime(&t);
    }
    if (serial)
        *serial = number;
    return true;
}

// ---- the index ----

bool ArchiveIndex::Earlier(const Copy& a, const Copy& b)
{
    if (a.when != b.when)
        return a.when < b.when;
    if (a.serial != b.serial)
        return a.serial < b.serial;
    return std::strcmp(a.name, b.name) < 0;
}

void ArchiveIndex::Insert(const Copy& c)
{
    // Ours are nearly always the newest: at the end.
    auto at = m_copies.empty() || Earlier(m_copies.back(), c)
                  ? m_copies.end()
                  : std::upper_bound(m_copies.begin(), m_copies.end(), c, Earlier);
    m_copies.insert(at, c);
    m_total += c.size;
}

void ArchiveIndex::Scan(int dir, time_t now, Seconds steady, const std::string& exclude)
{
    std::vector<std::pair<std::string, uint64_t>> made; // name, order
    for (const Copy& c : m_copies)
        if (c.made > 0)
            made.emplace_back(c.name, c.made);
    std::sort(made.begin(), made.end());
    m_copies.clear();
    m_total = 0;
    ForEachCopy(dir, [&](const char* name, time_t when, unsigned serial, const struct stat& st) {
        Copy c{};
        CopyName(c.name, name);
        c.when = when;
        c.serial = serial;
        c.size = static_cast<uint64_t>(st.st_size);
        c.links = static_cast<unsigned>(st.st_nlink);
        c.seen = steady;
        const auto known = std::lower_bound(made.begin(), made.end(), std::make_pair(std::string(name), uint64_t{0}));
        if (known != made.end() && known->first == name)
            c.made = known->second;
        else if (exclude == name)
            c.made = ++m_made;
        m_copies.push_back(c);
        m_total += c.size;
    });
    std::sort(m_copies.begin(), m_copies.end(), Earlier);
    // The newest copy not dated in the future (but for the one just made,
    // dated by the same clock): the others are at least as much older than
    // it as their names say, whatever the clock says now. A clock no more
    // than a day past it agrees with the archive and is believed.
    time_t newest = 0;
    bool any = false;
    for (const Copy& c : m_copies)
        if (c.when <= now + kFutureSlack && exclude != c.name) {
            newest = std::max(newest, c.when);
            any = true;
        }
    if (any && now - newest <= kDay)
        newest = std::max(newest, now);
    for (Copy& c : m_copies)
        c.certain = any && c.when <= newest ? static_cast<Seconds>(newest - c.when) : 0;
    m_scanned = true;
}

std::string ArchiveIndex::NewName(int dir, time_t now) const
{
    const std::string base = platform::FormatLocalTime(now, "%Y%m%d-%H%M%S");
    for (unsigned serial = 0;; ++serial) {
        const std::string name = base + (serial ? "-" + std::to_string(serial) : std::string()) + ".jpg";
        const bool known = std::any_of(m_copies.begin(), m_copies.end(),
                                       [&](const Copy& c) { return name == c.name; });
        struct stat st{};
        if (!known && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return name;
        if (serial >= 999999)
            return base + ".jpg";
    }
}

void ArchiveIndex::Added(const std::string& name, time_t now, Seconds steady, uint64_t size, unsigned links)
{
    Copy c{};
    CopyName(c.name, name.c_str());
    unsigned serial = 0;
    IsArchiveName(name, nullptr, &serial);
    c.when = now;
    c.serial = serial;
    c.size = size;
    c.links = links;
    c.seen = steady;
    c.made = ++m_made;
    // Any earlier entry of that name is gone (its file was replaced).
    for (auto it = m_copies.begin(); it != m_copies.end(); ++it)
        if (name == it->name) {
            m_total -= it->size;
            m_copies.erase(it);
            break;
        }
    Insert(c);
}

std::vector<std::string> ArchiveIndex::Prune(uint32_t days, uint32_t maxMB, time_t now, Seconds steady,
                                             const std::string& keep, std::string* warning)
{
    std::vector<std::string> removed;
    if (days == 0 && maxMB == 0)
        return removed;
    std::vector<bool> gone(m_copies.size(), false);
    auto remove = [&](size_t i) {
        gone[i] = true;
        m_total -= m_copies[i].size;
        removed.emplace_back(m_copies[i].name);
    };
    // By age: the copies dated in the future first (their age is not
    // known), then from the oldest.
    Copy probe{};
    probe.when = now + kFutureSlack;
    probe.serial = ~0u;
    std::memset(probe.name, 0x7F, sizeof probe.name - 1);
    const size_t future = static_cast<size_t>(
        std::upper_bound(m_copies.begin(), m_copies.end(), probe, Earlier) - m_copies.begin());
    const size_t futureCount = m_copies.size() - future;
    time_t keptAhead = 0; // how far the clock runs past a copy's certain age
    if (days > 0) {
        const Seconds limit = static_cast<Seconds>(days) * kDay;
        auto byAge = [&](size_t i, bool isFuture) {
            const Copy& c = m_copies[i];
            if (keep == c.name)
                return true; // never the copy just made: go on to the next
            const bool clockOld = isFuture || now - c.when > limit;
            const Seconds certain = c.certain + (steady - c.seen);
            if (clockOld && certain > limit) {
                remove(i);
                return true;
            }
            if (clockOld && !isFuture)
                keptAhead = std::max<time_t>(keptAhead, now - c.when - certain);
            return isFuture; // the copies by time: the rest are newer
        };
        for (size_t i = future; i < m_copies.size(); ++i)
            byAge(i, true);
        for (size_t i = 0; i < future; ++i)
            if (!byAge(i, false))
                break;
    }
    // By size: in the order the copies were made (see the class comment).
    const uint64_t cap = maxMB > 0 ? uint64_t{maxMB} << 20 : UINT64_MAX;
    if (m_total > cap) {
        std::vector<size_t> order, ours;
        for (size_t i = 0; i < m_copies.size(); ++i)
            if (!gone[i])
                (m_copies[i].made > 0 ? ours : order).push_back(i);
        std::sort(ours.begin(), ours.end(), [&](size_t a, size_t b) { return m_copies[a].made < m_copies[b].made; });
        order.insert(order.end(), ours.begin(), ours.end());
        for (size_t i : order) {
            if (m_total <= cap)
                break;
            if (keep != m_copies[i].name)
                remove(i);
        }
    }
    if (!removed.empty()) {
        size_t out = 0;
        for (size_t i = 0; i < m_copies.size(); ++i)
            if (!gone[i])
                m_copies[out++] = m_copies[i];
        m_copies.resize(out);
    }
    if (warning && !m_warnedFuture && futureCount > 0) {
        m_warnedFuture = true;
        *warning = "The clock looks wrong: " + std::to_string(futureCount)
                   + " archive copies are dated in the future; they count as the oldest by age, and keep their"
                     " place by name for the size limit";
    } else if (warning && !m_warnedAhead && keptAhead > kDay) {
        m_warnedAhead = true;
        *warning = "The clock looks wrong: it is " + Days(keptAhead)
                   + " days past the newest archive copy; copies are kept until they are " + std::to_string(days)
                   + " days old by the program's own count";
    }
    return removed;
}

// ---- the keeper ----

ArchiveKeeper::ArchiveKeeper(std::function<void(const std::string&)> warn) : m_warn(std::move(warn))
{
    try {
        m_worker = std::thread(&ArchiveKeeper::Work, this);
    } catch (const std::system_error&) {
        // No thread to be had: Prune runs in place.
    }
}

ArchiveKeeper::~ArchiveKeeper()
{
    if (!m_worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_job.reset();
    }
    m_wake.notify_one();
    m_worker.join();
}

bool ArchiveKeeper::MakeCopy(const std::string& localFile, const std::string& writtenFile, bool mayLink)
{
    const time_t now = time(nullptr);
    const std::string folder = ArchiveFolder(localFile);
    // Made readable for others like the copies in it, whatever the umask; an
    // existing folder keeps its mode.
    if (::mkdir(folder.c_str(), 0755) == 0)
        ::chmod(folder.c_str(), 0755);
    const platform::UniqueFd dir = OpenArchiveFolder(folder);
    if (!dir) {
        platform::SetLastError(errno);
        if (!platform::MayFollowLink(folder))
            platform::AddLastErrorNote(folder + " is another user's link in a folder others can write; not followed");
        return false;
    }
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const ArchiveIndex empty;
        name = (m_folder == folder ? m_index : empty).NewName(dir.get(), now);
    }
    const std::string path = folder + "/" + name;
    if (!platform::LinkOrCopyFile(writtenFile, path, mayLink)) {
        platform::SetLastError(errno);
        return false;
    }
    struct stat st{};
    ::lstat(path.c_str(), &st);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastMade = name;
    if (m_folder == folder && m_index.Scanned())
        m_index.Added(name, now, SteadyNow(), static_cast<uint64_t>(st.st_size), static_cast<unsigned>(st.st_nlink));
    else if (m_folder == folder && m_scanning)
        m_madeWhileScanning.emplace_back(name, static_cast<uint64_t>(st.st_size));
    return true;
}

void ArchiveKeeper::Prune(const std::string& localFile, uint32_t days, uint32_t maxMB)
{
    Job job;
    job.folder = ArchiveFolder(localFile);
    job.days = days;
    job.maxMB = maxMB;
    job.now = time(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        job.keep = m_lastMade;
        if (m_worker.joinable()) {
            m_job = std::move(job); // a waiting prune is replaced: one does for both
            m_wake.notify_one();
            return;
        }
    }
    RunJob(job);
}

void ArchiveKeeper::Forget()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_index.Invalidate();
}

bool ArchiveKeeper::WaitForIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle.wait_for(lock, timeout, [this] { return !m_busy && !m_job; });
}

void ArchiveKeeper::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_job; });
        if (m_stopping)
            break;
        Job job = std::move(*m_job);
        m_job.reset();
        m_busy = true;
        lock.unlock();
        RunJob(job);
        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
}

void ArchiveKeeper::RunJob(const Job& job)
{
    const platform::UniqueFd dir = OpenArchiveFolder(job.folder);
    if (!dir)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_folder != job.folder || !m_index.Scanned()) {
        // Read once, without holding the grabs that make copies meanwhile.
        // Read again (copies removed for a full disk), the copies made
        // so far keep their place.
        ArchiveIndex fresh;
        if (m_folder == job.folder)
            fresh = std::move(m_index);
        m_folder = job.folder;
        m_index = ArchiveIndex();
        m_madeWhileScanning.clear();
        m_scanning = true;
        lock.unlock();
        fresh.Scan(dir.get(), job.now, SteadyNow(), job.keep);
        lock.lock();
        m_scanning = false;
        if (m_folder != job.folder)
            return;
        m_index = std::move(fresh);
        for (const auto& [name, size] : m_madeWhileScanning)
            m_index.Added(name, time(nullptr), SteadyNow(), size, 1);
        m_madeWhileScanning.clear();
    }
    std::string warning;
    const std::vector<std::string> names =
        m_index.Prune(job.days, job.maxMB, job.now, SteadyNow(), job.keep, &warning);
    lock.unlock();
    if (!warning.empty() && m_warn) {
        if (m_worker.joinable() && std::this_thread::get_id() == m_worker.get_id())
            QMetaObject::invokeMethod(&m_context, [this, warning] { m_warn(warning); }, Qt::QueuedConnection);
        else
            m_warn(warning);
    }
    // A copy that cannot be removed still counts as dealt with, so that one
    // stuck file does not take every newer copy with it.
    for (const std::string& name : names) {
        if (m_stopping)
            break;
        ::unlinkat(dir.get(), name.c_str(), 0);
    }
}

void PruneArchive(const std::string& folder, uint32_t days, uint32_t maxMB, time_t now)
{
    const platform::UniqueFd dir = OpenArchiveFolder(folder);
    if (!dir)
        return;
    ArchiveIndex index;
    const ArchiveIndex::Seconds steady = SteadyNow();
    index.Scan(dir.get(), now, steady);
    for (const std::string& name : index.Prune(days, maxMB, now, steady, std::string(), nullptr))
        ::unlinkat(dir.get(), name.c_str(), 0);
}

bool FreeArchiveSpace(const std::string& folder, uint64_t bytes)
{
    const platform::UniqueFd dir = OpenArchiveFolder(folder);
    if (!dir)
        return false;
    struct Entry {
        std::string name;
        time_t when;
        unsigned serial;
        nlink_t links;
    };
    std::vector<Entry> copies;
    ForEachCopy(dir.get(), [&](const char* name, time_t when, unsigned serial, const struct stat& st) {
        copies.push_back(Entry{name, when, serial, st.st_nlink});
    });
    std::sort(copies.begin(), copies.end(), [](const Entry& a, const Entry& b) {
        return a.when != b.when ? a.when < b.when : a.serial < b.serial;
    });
    bool removed = false;
    for (const Entry& c : copies) {
        if (Available(dir.get()) >= bytes)
            break;
        if (c.links == 1 && ::unlinkat(dir.get(), c.name.c_str(), 0) == 0)
            removed = true;
    }
    return removed;
}
