#pragma once

#include "output/Publisher.h"

#include <ctime>
#include <string>

class ActivityLog;

// Publishes the file at `localPath` as `target` says, never leaving a
// half-written file under the published name: stored under a temporary name,
// its size checked, made readable and renamed over the published one (or
// stored whole where the transport replaces in one step). Logs its own
// outcome through `log`: one line per failure, at most one success line
// stamped with `deliveryTime`. Bounded by the target's time limit; `abort`,
// when given, ends it from another thread.
void Publish(const PublishTarget& target, const std::string& localPath, time_t deliveryTime, ActivityLog& log,
             platform::TransferAbort* abort);

// The name a file is stored under before it replaces `name`: "_" on the
// file's own name, in the same folder.
std::string TemporaryName(const std::string& name);
