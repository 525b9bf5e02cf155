#include "output/LatestWorker.h"

#include "output/ActivityLog.h"

#include <QMetaObject>
#include <system_error>
#include <utility>

LatestWorker::LatestWorker(ActivityLog& log, std::function<void()> beforeLines)
    : m_log(log), m_beforeLines(std::move(beforeLines))
{
    try {
        m_worker = std::thread(&LatestWorker::Run, this);
    } catch (const std::system_error&) {
        // No thread to be had: Submit runs each job in place.
    }
}

LatestWorker::~LatestWorker()
{
    Stop();
}

void LatestWorker::Stop()
{
    std::optional<Job> dropped;
    if (m_worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            dropped.swap(m_waiting);
        }
        m_wake.notify_one();
        m_worker.join();
    }
    FlushLog();
    if (dropped && dropped->skipped)
        dropped->skipped("the program is ending");
}

void LatestWorker::Submit(Job job)
{
    if (!m_worker.joinable()) {
        if (Then then = job.work(m_log))
            then();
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
        // After the lines of the jobs before it.
        FlushLog();
        if (replaced->skipped)
            replaced->skipped("a newer grab replaced it");
    }
}

void LatestWorker::FlushLog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_items.empty())
            return;
        m_flushing.swap(m_items);
    }
    if (m_beforeLines)
        m_beforeLines();
    for (Item& item : m_flushing) {
        if (item.then)
            item.then();
        else
            m_log.log_success(std::string(), std::move(item.line));
    }
    m_flushing.clear();
}

bool LatestWorker::WaitForIdle(std::chrono::milliseconds timeout)
{
    bool idle;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        idle = m_idle.wait_for(lock, timeout, [this] { return !m_busy && !m_waiting; });
    }
    FlushLog();
    return idle;
}

// The worker's lines are composed on it, with its own last error, and
// handed to the main thread whole.
void LatestWorker::Post(Item item)
{
    bool first;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        first = m_items.empty();
        m_items.push_back(std::move(item));
    }
    if (first)
        QMetaObject::invokeMethod(&m_context, [this] { FlushLog(); }, Qt::QueuedConnection);
}

void LatestWorker::Run()
{
    SetThreadLogSink([this](std::string line) { Post(Item{std::move(line), {}}); });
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
        Then then = job.work(log);
        job = Job{}; // what it holds is freed here, not on the main thread
        if (then)
            Post(Item{std::string(), std::move(then)});
        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
    lock.unlock();
    SetThreadLogSink(nullptr);
}
