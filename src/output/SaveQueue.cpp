#include "output/SaveQueue.h"

#include "output/ActivityLog.h"
#include "platform/LocalTime.h"

#include <utility>

SaveQueue::SaveQueue(ActivityLog& log, std::function<void()> beforeLines)
    : m_log(log), m_worker(log, std::move(beforeLines))
{
}

// A save being written is finished rather than cut: a rename that never
// comes would leave the grab only under its temporary name, and the disk is
// the one place the picture must reach.
SaveQueue::~SaveQueue()
{
    m_worker.Stop();
}

void SaveQueue::Submit(time_t deliveryTime, Work work)
{
    m_worker.Submit({[work = std::move(work)](ActivityLog&) { return work(); },
                     [this, deliveryTime](const char* why) {
                         m_log.log_success("WARNING", std::string("Save skipped: ") + why + " (grab of " +
                                                          platform::ClockTime(deliveryTime) + ")");
                     }});
}
