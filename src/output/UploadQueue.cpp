/*
 * Uploads grabs on a worker, from a snapshot of the settings that Submit takes; a job's file is
 * deleted by whichever callback runs, upload or skip.
 */
#include "output/UploadQueue.h"

#include "output/ActivityLog.h"
#include "output/Publish.h"
#include "output/Upload.h"
#include "platform/LocalTime.h"

#include <cstdio>

UploadQueue::UploadQueue(ActivityLog& log) : m_log(log), m_worker(log) {}

// A running upload is aborted: a stalled server does not hold Quit.
UploadQueue::~UploadQueue()
{
    // Abort comes before Stop, which would otherwise wait on a stalled upload.
    m_abort.Abort();
    m_worker.Stop();
}

void UploadQueue::Submit(const UploadSettings& settings, std::string file, time_t deliveryTime)
{
    PublishTarget target = PublishTargetOf(settings, KnownHostsLocations());
    // A changed target gets a new object, so a job still holding the old one keeps reading
    // unchanged values.
    if (!m_target || !(*m_target == target))
        m_target = std::make_shared<const PublishTarget>(std::move(target));
    m_worker.Submit({[this, target = m_target, file, deliveryTime](ActivityLog& log) {
                         Publish(*target, file, deliveryTime, log, &m_abort);
                         // Removed whether or not the upload succeeded; nothing here retries.
                         std::remove(file.c_str());
                         return LatestWorker::Then{};
                     },
                     [this, file, deliveryTime](const char* why) {
                         std::remove(file.c_str());
                         m_log.log_success("WARNING", std::string("Upload skipped: ") + why + " (grab of " +
                                                          platform::ClockTime(deliveryTime) + ")");
                     }});
}
