#pragma once

#include "output/Publisher.h"
#include "platform/net/TransferAbort.h"
#include "settings/Settings.h"

#include "output/LatestWorker.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <string>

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
    void FlushLog() { m_worker.FlushLog(); }
    // Waits until no upload runs or waits, then logs their lines. False when
    // `timeout` passed first. For tests and benchmarks.
    bool WaitForIdle(std::chrono::milliseconds timeout) { return m_worker.WaitForIdle(timeout); }

private:
    ActivityLog& m_log;
    // The last target, shared by the grabs while the settings stay the same.
    std::shared_ptr<const PublishTarget> m_target;
    platform::TransferAbort m_abort;
    LatestWorker m_worker; // last: its thread uses the members above
};
