#include "output/SaveQueue.h"

#include "output/ActivityLog.h"
#include "platform/LocalTime.h"

#include <QMetaObject>
#include <system_error>
#include <utility>

SaveQueue::SaveQueue(ActivityLog& log, std::function<void()> beforeLines)
    : m_log(log), m_beforeLines(std::move(beforeLines))
{
    try {
        m_worker = std::thread(&SaveQueue::Run, this);
    } catch (const std::system_error&) {
        // No thread to be had: Submit saves in place, on the main thread.
    }
}

SaveQueue::~SaveQueue()
{
    std::optional<Job> dropped;
    if (m_worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            dropped.swap(m_waiting);
        }
        m_wake.notify_one();
        // A save being written is finished rather than cut: a rename that
        // never comes would leave the grab only under its temporary name,
        // and the disk is the one place the picture must reach.
        m_worker.join();
    }
    FlushLog();
    if (dropped)
        Skip(*dropped, "the program is ending");
}

void SaveQueue::Submit(time_t deliveryTime, Work work)
{
    Job job{deliveryTime, std::move(work)};
    if (!m_worker.joinable()) {
        if (Then then = job.work())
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
        // After the lines of the saves before it.
        FlushLog();
        Skip(*replaced, "a newer grab replaced it");
    }
}

void SaveQueue::Skip(const Job& job, const char* why)
{
    m_log.log_success("WARNING", std::string("Save skipped: ") + why + " (grab of " +
                                     platform::ClockTime(job.deliveryTime) + ")");
}

void SaveQueue::FlushLog()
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

bool SaveQueue::WaitForIdle(std::chrono::milliseconds timeout)
{
    bool idle;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        idle = m_idle.wait_for(lock, timeout, [this] { return !m_busy && !m_waiting; });
    }
    FlushLog();
    return idle;
}

void SaveQueue::Post(Item item)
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

void SaveQueue::Run()
{
    SetThreadLogSink([this](std::string line) { Post(Item{std::move(line), {}}); });
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_waiting; });
        if (!m_waiting)
            break;
        Job job = std::move(*m_waiting);
        m_waiting.reset();
        m_busy = true;
        lock.unlock();
        Then then = job.work();
        job = Job{}; // the frame is freed here, not on the main thread
        if (then)
            Post(Item{std::string(), std::move(then)});
        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
    lock.unlock();
    SetThreadLogSink(nullptr);
}
