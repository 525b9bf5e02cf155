#pragma once

#include "platform/InstanceLock.h"
#include "res/Message.h"

#include <QCoreApplication>

#include <ctime>
#include <functional>
#include <new>
#include <string>
#include <vector>

class ActivityLog;
class Settings;

// What both ways of running the still camera (the window and the service)
// do before it starts.
namespace program {

// Process-wide settings, first thing after the command line: SIGINT,
// SIGTERM, SIGHUP and SIGUSR1 caught and kept until the program's
// TerminationNotifier passes them on; SIGXFSZ and SIGPIPE ignored (a write
// past a file-size limit fails with EFBIG and is logged; a reader of
// standard error that went away costs the log lines, not the camera), the
// descriptor limit raised. Empty, or the ERROR text that keeps the program
// from starting: a descriptor limit too low even when raised, or an
// address-space limit too low (the camera libraries do not survive running
// out of either).
std::string PrepareProcess();

// The fewest descriptors the program starts with.
constexpr unsigned kMinOpenFiles = 64;
// The least address space (ulimit -v) it starts with, in MB: measured with
// a 1920x1080 camera, the service peaks near 210 MB and the window near 310.
constexpr unsigned kMinAddressSpaceMB = 256;

// Memory ran out where nothing else could deal with it: an ERROR line (made
// without memory when need be), and the program ends with status 1.
void ReportOutOfMemory();
// Whether ReportOutOfMemory was called: the program's status is then 1.
bool RanOutOfMemory();

// The application object of either program (QApplication or
// QCoreApplication) with a last resort for its event loop: an allocation
// that fails while an event is handled ends the loops with ReportOutOfMemory
// instead of an abort. The code below catches what outside input sizes
// (files read, server replies); this is for the rest.
template <typename App>
class GuardedApplication : public App {
public:
    using App::App;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return App::notify(receiver, event);
        } catch (const std::bad_alloc&) {
            ReportOutOfMemory();
            QCoreApplication::exit(1);
            return false;
        }
    }
};

// The command line: `[options] [settings set]`. Everything that is not an
// option names the settings set (its words joined by spaces); `--` ends the
// options, so that a set whose name begins with '-' can be named.
struct CommandLine {
    enum class Action { Run, Help, Version, Unknown };
    Action action = Action::Run;
    std::string settingsSet;
    std::string unknownOption; // with Action::Unknown
};

// A toolkit's own option, left on the command line for the toolkit.
struct ToolkitOption {
    const char* name;  // without dashes
    bool takesValue;
};

// `toolkitOptions` are passed over (with their values) rather than refused,
// in either the -name or the --name form, with the value after '=' or as
// the next argument.
CommandLine ParseCommandLine(int argc, char** argv, const std::vector<ToolkitOption>& toolkitOptions = {});

// What --help prints for `program`; `more` adds lines before the last ones.
std::string UsageText(const std::string& program, const std::string& summary, const std::string& more = {});

// Carries out --help, --version and an unknown option: prints to standard
// output (standard error for an unknown option) and returns the exit status
// (0, 0, 2). -1 when the program should run.
int AnswerCommandLine(const CommandLine& line, const std::string& usage);

// What both mains do: answers the options, prepares the process (an ERROR
// line and status 1 when it cannot run), then runs `run`; running out of
// memory there ends it with status 1.
int RunProgram(const CommandLine& line, const std::string& usage, const std::function<int()>& run);

// Selects the settings set, checks its folders and takes the set's lock: one
// program per set. Empty on success, else the ERROR text that keeps the
// program from starting.
res::Message ClaimSettingsSet(const std::string& settingsSet, platform::InstanceLock& lock);

// Debris of an earlier run killed mid-write, logged when there was any.
// Ten minutes back from `started`: a program on other settings may share
// $TMPDIR and be writing there.
void RemoveDebris(const Settings& settings, time_t started, ActivityLog& log);

} // namespace program
