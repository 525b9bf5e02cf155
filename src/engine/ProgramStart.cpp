#include "engine/ProgramStart.h"

#include "output/ActivityLog.h"
#include "output/TemporaryFiles.h"
#include "platform/store/Profile.h"
#include "settings/Settings.h"

#include <csignal>
#include <sys/resource.h>

namespace program {

void PrepareProcess()
{
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    // Each camera, pipeline and upload takes descriptors; a low soft limit
    // (ulimit -n) is raised to what the system allows this process.
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string SettingsSetName(int argc, char** argv)
{
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    return commandLine;
}

res::Message ClaimSettingsSet(int argc, char** argv, platform::InstanceLock& lock)
{
    platform::SetRegistryKey("Vornet Technologies", SettingsSetName(argc, argv));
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
    const int removed = RemoveStaleTemporaryFiles(settings.m_strLocalFilename, started - 600);
    if (removed > 0)
        log.log_success("", "Removed " + std::to_string(removed) + " stale temporary files");
}

} // namespace program
