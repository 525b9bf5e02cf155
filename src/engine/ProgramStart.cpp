#include "engine/ProgramStart.h"

#include "output/ActivityLog.h"
#include "output/TemporaryFiles.h"
#include "platform/TerminationNotifier.h"
#include "platform/store/Profile.h"
#include "settings/Settings.h"

#include "res/Version.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

namespace program {

std::string PrepareProcess()
{
    // First of all: until the event loop listens, a SIGUSR1 would end the
    // process and a SIGTERM would end it without a word.
    platform::TerminationNotifier::CatchEarly();
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    // Each camera, pipeline and upload takes descriptors; a low soft limit
    // (ulimit -n) is raised to what the system allows this process.
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        if (limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            ::getrlimit(RLIMIT_NOFILE, &limit);
        }
        // The device monitors crash rather than fail when they run out.
        if (limit.rlim_cur < kMinOpenFiles)
            return "The limit on open files (ulimit -n) is " + std::to_string(limit.rlim_cur)
                   + ", too low to work: vornetcam needs at least " + std::to_string(kMinOpenFiles);
    }
    // GLib and GStreamer abort when an allocation fails: a program that
    // cannot have what any camera needs ends at once, with a line that
    // says why, rather than in an abort somewhere along the way.
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        && limit.rlim_cur < rlim_t{kMinAddressSpaceMB} << 20)
        return "The limit on memory (ulimit -v) is " + std::to_string(limit.rlim_cur >> 20)
               + " MB, too low to work: vornetcam needs at least " + std::to_string(kMinAddressSpaceMB) + " MB";
    return std::string();
}

namespace {
std::atomic<bool> g_outOfMemory{false};
} // namespace

void ReportOutOfMemory()
{
    g_outOfMemory = true;
    try {
        ActivityLog().log_success("ERROR", "Out of memory; vornetcam ends");
    } catch (const std::bad_alloc&) {
        static const char kLine[] = "vornetcam: ERROR : Out of memory; vornetcam ends\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    }
}

bool RanOutOfMemory()
{
    return g_outOfMemory;
}

CommandLine ParseCommandLine(int argc, char** argv, const std::vector<ToolkitOption>& toolkitOptions)
{
    CommandLine line;
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (arg == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        const std::string bare = arg.substr(arg[1] == '-' ? 2 : 1);
        const size_t equals = bare.find('=');
        const std::string name = bare.substr(0, equals);
        auto toolkit = std::find_if(toolkitOptions.begin(), toolkitOptions.end(),
                                    [&](const ToolkitOption& o) { return name == o.name; });
        if (toolkit == toolkitOptions.end()) {
            line.action = CommandLine::Action::Unknown;
            line.unknownOption = arg;
            return line;
        }
        if (toolkit->takesValue && equals == std::string::npos)
            ++i;
    }
    for (size_t i = 0; i < words.size(); ++i)
        line.settingsSet += (i ? " " : "") + words[i];
    return line;
}

std::string UsageText(const std::string& program, const std::string& summary, const std::string& more)
{
    return "Usage: " + program + " [options] [settings set]\n"
           + summary + "\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n"
           "  --             end of the options: what follows names the settings set\n"
           + more +
           "\n"
           "The settings set (none by default) selects the settings in\n"
           "~/.config/Vornet Technologies/<settings set>/vornetcam.ini; one program\n"
           "runs per set. SIGTERM, SIGINT and SIGHUP end it; SIGUSR1 grabs at once.\n"
           "See " + program + "(1) and vornetcam.ini(5).\n";
}

int AnswerCommandLine(const CommandLine& line, const std::string& usage)
{
    switch (line.action) {
    case CommandLine::Action::Run: return -1;
    case CommandLine::Action::Help: std::fputs(usage.c_str(), stdout); return 0;
    case CommandLine::Action::Version: std::puts("vornetcam " VORNETCAM_VERSION); return 0;
    case CommandLine::Action::Unknown:
        std::fprintf(stderr, "vornetcam: unknown option '%s'\n\n%s", ReplaceControlCharacters(line.unknownOption).c_str(),
                     usage.c_str());
        return 2;
    }
    return -1;
}

int RunProgram(const CommandLine& line, const std::string& usage, const std::function<int()>& run)
{
    if (const int answered = AnswerCommandLine(line, usage); answered >= 0)
        return answered;
    // Nothing can be shown yet: the ERROR line alone.
    if (const std::string problem = PrepareProcess(); !problem.empty()) {
        ActivityLog().log_success("ERROR", problem);
        return 1;
    }
    try {
        return run();
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory();
        return 1;
    }
}

res::Message ClaimSettingsSet(const std::string& settingsSet, platform::InstanceLock& lock)
{
    platform::SetRegistryKey("Vornet Technologies", settingsSet);
    auto verbatim = [](const std::string& text) {
        return res::Message(QString::fromStdString(ReplaceControlCharacters(text)));
    };
    // Settings another user could change are not used at all.
    std::string folder, problem;
    if (!platform::PrepareSettingsFolders(&folder, &problem))
        return res::Message("ProgramStart", QT_TRANSLATE_NOOP("ProgramStart", "Settings folder %1 can't be used (%2)"),
                            {verbatim(folder), verbatim(problem)});
    // One program per settings set: two would publish over each other's
    // uploads and archive copies. The second one ends before touching any.
    switch (lock.Acquire(platform::ProfileLockPath(), &problem)) {
    case platform::InstanceLock::Result::Acquired: return res::Message();
    case platform::InstanceLock::Result::HeldByAnother:
        return res::Message("ProgramStart",
                            QT_TRANSLATE_NOOP("ProgramStart", "vornetcam is already running with the settings in %1"),
                            {verbatim(platform::ProfileFolder())});
    case platform::InstanceLock::Result::Failed: break;
    }
    return res::Message("ProgramStart", QT_TRANSLATE_NOOP("ProgramStart", "Couldn't lock %1 (%2)"),
                        {verbatim(platform::ProfileLockPath()), verbatim(problem)});
}

void RemoveDebris(const Settings& settings, time_t started, ActivityLog& log)
{
    const int removed = RemoveStaleTemporaryFiles(settings.working.localFilename, started - 600);
    if (removed > 0)
        log.log_success("", "Removed " + std::to_string(removed) + " stale temporary files");
}

} // namespace program
