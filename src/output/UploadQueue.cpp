#include "output/UploadQueue.h"

#include "output/ActivityLog.h"
#include "output/ActivityLog.h"
#include "output/FtpUpload.h"
#include "platform/LastError.h"
#include "platform/LocalTime.h"
#include "platform/RegularFile.h"

#include <QMetaObject>
#include <cstdio>
#include <system_error>

namespace {

// The transfer library opens the CA file and the private key by name, with a
// blocking open and no bound: a FIFO there would hold the upload (and Quit)
// forever, /dev/zero would feed it without end. Each is checked here first:
// a regular file of a sane size, else one line and no transfer.
bool FilesUsable(const UploadSettings& s, ActivityLog& log)
{
    struct File {
        const char* setting;
        const std::string& path;
        bool used;
        size_t maxBytes;
    } const files[] = {
        {"FTP/CAFile", s.caFile, s.transport == Transport::FtpTls, size_t{16} << 20},
        {"FTP/KeyFile", s.keyFile, s.transport == Transport::Sftp, size_t{1} << 20},
    };
    for (const File& f : files) {
        std::string problem;
        if (!f.used || f.path.empty() || platform::CheckRegularFile(f.path, f.maxBytes, &problem))
            continue;
        platform::SetLastFtpError(0, std::string(f.setting) + " " + f.path + ": " + problem);
        log.log_error("ERROR", "Couldn't create ftp internet connection");
        return false;
    }
    return true;
}

// One upload, on whichever thread runs it.
void Upload(const UploadSettings& s, const platform::FtpSession::KnownHostsFiles& knownHosts,
            const std::string& file, time_t when, ActivityLog& log, platform::FtpAbort* abort)
{
    if (FilesUsable(s, log))
        FtpUploadFile(s, knownHosts, file, when, log, abort);
}

} // namespace

UploadQueue::UploadQueue(ActivityLog& log) : m_log(log)
{
    try {
        m_worker = std::thread(&UploadQueue::Work, this);
    } catch (const std::system_error&) {
        // No thread to be had: Submit uploads in place, as on the main thread.
    }
}

UploadQueue::~UploadQueue()
{
    std::optional<Job> dropped;
    if (m_worker.joinable()) {
        m_abort.Abort();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            dropped.swap(m_waiting);
        }
        m_wake.notify_one();
        m_worker.join();
    }
    FlushLog();
    if (dropped)
        Skip(*dropped, "the program is ending");
}

void UploadQueue::Submit(const UploadSettings& settings, std::string file, time_t deliveryTime)
{
    if (!m_settings || m_settings->applied != settings)
        m_settings = std::make_shared<const Snapshot>(Snapshot{settings, KnownHostsLocations()});
    Job job{m_settings, std::move(file), deliveryTime};
    if (!m_worker.joinable()) {
        Upload(job.settings->applied, job.settings->knownHosts, job.file, job.deliveryTime, m_log, nullptr);
        std::remove(job.file.c_str());
        return;
    }
    std::optional<Job> replaced;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        replaced.swap(m_waiting);
        m_waiting = std::move(job);
    }
    m_wake.notify_one();
    if (replaced) {
        // After the lines of the uploads before it.
        FlushLog();
        Skip(*replaced, "a newer grab replaced it");
    }
}

void UploadQueue::Skip(const Job& job, const char* why)
{
    std::remove(job.file.c_str());
    m_log.log_success("WARNING", std::string("Upload skipped: ") + why + " (grab of " +
                                     platform::ClockTime(job.deliveryTime) + ")");
}

void UploadQueue::FlushLog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lines.empty())
            return;
        m_flushing.swap(m_lines);
    }
    for (std::string& line : m_flushing)
        m_log.log_success(std::string(), std::move(line));
    m_flushing.clear();
}

bool UploadQueue::WaitForIdle(std::chrono::milliseconds timeout)
{
    bool idle;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        idle = m_idle.wait_for(lock, timeout, [this] { return !m_busy && !m_waiting; });
    }
    FlushLog();
    return idle;
}

// The worker's lines are composed here, with this thread's last error, and
// handed to the main thread whole.
void UploadQueue::Post(std::string line)
{
    bool first;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        first = m_lines.empty();
        m_lines.push_back(std::move(line));
    }
    if (first)
        QMetaObject::invokeMethod(&m_context, [this] { FlushLog(); }, Qt::QueuedConnection);
}

void UploadQueue::Work()
{
    SetThreadLogSink([this](std::string line) { Post(std::move(line)); });
    ActivityLog log; // for its log methods only: the lines go to the sink
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_waiting; });
        if (m_stopping)
            break;
        Job job = std::move(*m_waiting);
        m_waiting.reset();
        m_busy = true;
        lock.unlock();
        Upload(job.settings->applied, job.settings->knownHosts, job.file, job.deliveryTime, log, &m_abort);
        std::remove(job.file.c_str());
        job = Job{};
        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
    lock.unlock();
    SetThreadLogSink(nullptr);
}
