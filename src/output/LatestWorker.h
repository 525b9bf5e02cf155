#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ActivityLog;

// The worker pattern of the save and upload queues: one job at a time on a
// thread of its own, so that slow work (a disk's fsync, a stalled server)
// never holds the main thread. A job that is ready while one runs waits for
// it; a newer job replaces a waiting one, which is told why it was skipped.
// The worker's log lines reach the activity log on the main thread in the
// order they were made, each job's follow-up right after its lines. Every
// member runs on the main thread. Without a thread to be had, Submit runs
// the job in place.
class LatestWorker {
public:
    // What the main thread does once a job's lines are logged; may be empty.
    using Then = std::function<void()>;
    struct Job {
        // Runs on the worker (or in place); logs through the log it is given.
        std::function<Then(ActivityLog& log)> work;
        // Runs on the main thread for a job dropped before it ran.
        std::function<void(const char* why)> skipped;
    };

    // `log` receives every line, on the main thread; `beforeLines` runs
    // before each batch of them.
    explicit LatestWorker(ActivityLog& log, std::function<void()> beforeLines = {});
    // Stop() if not done yet.
    ~LatestWorker();
    LatestWorker(const LatestWorker&) = delete;
    LatestWorker& operator=(const LatestWorker&) = delete;

    void Submit(Job job);
    // The running job is finished, a waiting one dropped ("the program is
    // ending"), and every line and follow-up handled.
    void Stop();
    // Logs the lines the worker made so far and runs their follow-ups.
    void FlushLog();
    // Waits until no job runs or waits, then flushes. False when `timeout`
    // passed first.
    bool WaitForIdle(std::chrono::milliseconds timeout);

private:
    // A line, or a job's follow-up, in the order the worker made them.
    struct Item {
        std::string line;
        Then then;
    };

    void Run();
    void Post(Item item);

    ActivityLog& m_log;
    std::function<void()> m_beforeLines;
    std::vector<Item> m_flushing; // the items being handled; kept for its capacity
    // Receives the queued calls that hand the worker's items over; they are
    // dropped with it.
    QObject m_context;

    std::mutex m_mutex; // guards the members down to m_items
    std::condition_variable m_wake; // the worker: a job waits, or the end
    std::condition_variable m_idle; // WaitForIdle: a job ended
    std::optional<Job> m_waiting;
    bool m_busy = false;
    bool m_stopping = false;
    std::vector<Item> m_items; // made on the worker, not yet handled

    std::thread m_worker; // last: started when everything above exists
};
