#pragma once

#include "platform/InstanceLock.h"
#include "res/Message.h"

#include <ctime>
#include <string>

class ActivityLog;
class Settings;

// What both ways of running the still camera (the window and the service)
// do before it starts.
namespace program {

// Process-wide settings: SIGXFSZ and SIGPIPE ignored (a write past a file-size
// limit fails with EFBIG and is logged; a reader of standard error that went
// away costs the log lines, not the camera), the descriptor limit raised.
void PrepareProcess();

// The whole command line (but the program's name) selects the settings set.
std::string SettingsSetName(int argc, char** argv);

// Selects the settings set named by the command line, checks its folders and
// takes the set's lock: one program per set. Empty on success, else the
// ERROR text that keeps the program from starting.
res::Message ClaimSettingsSet(int argc, char** argv, platform::InstanceLock& lock);

// Debris of an earlier run killed mid-write, logged when there was any.
// Ten minutes back from `started`: a program on other settings may share
// $TMP and be writing there.
void RemoveDebris(const Settings& settings, time_t started, ActivityLog& log);

} // namespace program
