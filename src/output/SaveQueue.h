#pragma once

#include "output/LatestWorker.h"

#include <chrono>
#include <ctime>
#include <functional>

class ActivityLog;

// The saves of the grabs (encode, write, fsync, rename, archive copy), on a
// worker thread of their own, so that a slow disk (an SD card's fsync takes
// up to hundreds of milliseconds) never holds the thread that runs the
// window or the service's main loop.
//
// One save runs at a time, in the order the grabs were made. A grab that is
// ready while one is written waits for it; a newer grab replaces a waiting
// one, which is dropped with a WARNING line. The worker's log lines reach the
// activity log on the main thread in the order they were made, each save's
// follow-up (its upload) runs there right after its lines. Every member but
// the worker's own runs on the main thread.
class SaveQueue {
public:
    // What the main thread does once a save's lines are logged; may be empty.
    using Then = LatestWorker::Then;
    // One save, run on the worker (or in place without one). Its lines go to
    // the activity log as usual: the worker's are handed over whole.
    using Work = std::function<Then()>;

    // `log` receives every line, on the main thread. `beforeLines` runs on
    // the main thread before each batch of lines: the upload worker's lines
    // made before them are logged first.
    explicit SaveQueue(ActivityLog& log, std::function<void()> beforeLines = {});
    // Quit: the save being written is finished (a file is complete under its
    // name or not there at all), a waiting one is dropped with a WARNING, and
    // every line and follow-up is handled before it returns.
    ~SaveQueue();
    SaveQueue(const SaveQueue&) = delete;
    SaveQueue& operator=(const SaveQueue&) = delete;

    // Saves the grab of `deliveryTime`.
    void Submit(time_t deliveryTime, Work work);
    // Logs the lines the worker made so far and runs their follow-ups.
    void FlushLog() { m_worker.FlushLog(); }
    // Waits until no save runs or waits, then logs their lines and runs
    // their follow-ups. False when `timeout` passed first.
    bool WaitForIdle(std::chrono::milliseconds timeout) { return m_worker.WaitForIdle(timeout); }

private:
    ActivityLog& m_log;
    LatestWorker m_worker;
};
