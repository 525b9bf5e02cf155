#pragma once

#include "platform/ftp/FtpSession.h"
#include "settings/Settings.h"

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ActivityLog;

// The uploads of the grabs, on a worker thread of their own, so that a slow
// or stalled server never holds the window (live view, countdown, buttons).
// One upload runs at a time. A grab that is ready while one runs waits for
// it; a newer grab replaces a waiting one, whose file is removed with a
// WARNING line. The worker's log lines reach the activity log on the main
// thread in the order they were made. Every member but the worker's own runs
// on the main thread.
class UploadQueue {
public:
    // `log` receives every line, on the main thread.
    explicit UploadQueue(ActivityLog& log);
    // Aborts a running upload, drops a waiting one and ends the worker; the
    // lines made so far are logged. Bounded: a stalled server does not hold it.
    ~UploadQueue();
    UploadQueue(const UploadQueue&) = delete;
    UploadQueue& operator=(const UploadQueue&) = delete;

    // Uploads `file`, a file of this upload's own (removed once done), with
    // the upload settings of `settings` as they are now: Setup may change
    // them while the upload waits or runs.
    void Submit(const UploadSettings& settings, std::string file, time_t deliveryTime);
    // Logs the lines the worker made so far.
    void FlushLog();
    // Waits until no upload runs or waits, then logs their lines. False when
    // `timeout` passed first. For tests and benchmarks.
    bool WaitForIdle(std::chrono::milliseconds timeout);

private:
    // What an upload reads besides its file, taken at grab time.
    struct Snapshot {
        UploadSettings applied;
        platform::FtpSession::KnownHostsFiles knownHosts;
    };
    struct Job {
        std::shared_ptr<const Snapshot> settings;
        std::string file;
        time_t deliveryTime = 0;
    };

    void Work();
    void Post(std::string line);
    void Skip(const Job& job, const char* why);

    ActivityLog& m_log;
    // The last snapshot, shared by the grabs while the settings stay the same.
    std::shared_ptr<const Snapshot> m_settings;
    std::vector<std::string> m_flushing; // the lines being logged; kept for its capacity
    platform::FtpAbort m_abort;
    // Receives the queued calls that log the worker's lines; they are dropped
    // with it.
    QObject m_context;

    std::mutex m_mutex; // guards the members down to m_lines
    std::condition_variable m_wake; // the worker: a job waits, or the end
    std::condition_variable m_idle; // WaitForIdle: an upload ended
    std::optional<Job> m_waiting;
    bool m_busy = false;
    bool m_stopping = false;
    std::vector<std::string> m_lines; // made on the worker, not yet logged

    std::thread m_worker; // last: started when everything above exists
};
