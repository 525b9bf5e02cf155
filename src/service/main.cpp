// vornetcam-service [options] [settings set]: the still camera without a
// window, for a systemd unit or a terminal. Its activity log goes to standard
// error (the journal, with priorities, under systemd), and systemd hears when
// it is ready, what it last did, and the watchdog's ping while it works; the
// problems a desktop would show in a message box are ERROR lines. SIGTERM and
// SIGINT end it cleanly; SIGUSR1 grabs at once. No live view is made: the
// camera keeps streaming so that its exposure stays settled, and only the
// frame a grab takes is ever decoded.
#include "engine/ProgramStart.h"
#include "engine/ServiceNotifier.h"
#include "engine/StillCamera.h"
#include "output/ActivityLog.h"
#include "platform/InstanceLock.h"
#include "platform/LibraryGuard.h"
#include "platform/ServiceManager.h"
#include "platform/TerminationNotifier.h"
#include "res/DialogTemplates.h"
#include "settings/Settings.h"

#include <QCoreApplication>

#include <cstring>
#include <ctime>
#include <new>
#include <string>

namespace {

// The service from its start to its end; status 1 when it cannot start.
int Run(int argc, char** argv, const program::CommandLine& line)
{
    // Read before anything starts a child that could inherit its socket.
    const platform::ServiceManager serviceManager;
    program::GuardedApplication<QCoreApplication> app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vornetcam"));

    const platform::LibraryGuard libraries;
    if (!libraries.Started()) {
        ActivityLog().log_success("ERROR", res::LoadStringResource(res::IDS_SOCKETS_INIT_FAILED));
        return 1;
    }
    platform::InstanceLock instance;
    if (const res::Message problem = program::ClaimSettingsSet(line.settingsSet, instance); !problem.IsEmpty()) {
        ActivityLog().log_success("ERROR", problem.English().toStdString());
        return 1;
    }

    const time_t started = time(nullptr);
    // A password the window put in the keyring is read from there once, and
    // kept in the encrypted file for the starts that find no keyring.
    Settings::UseKeyring(Settings::KeyringUse::Service);
    Settings settings;
    StillCamera camera(settings);
    platform::TerminationNotifier termination;
    bool quitting = false;
    QObject::connect(&termination, &platform::TerminationNotifier::requested, &camera, [&](int signo) {
        if (!quitting)
            camera.log_success("", std::string("Quitting on SIG") + sigabbrev_np(signo));
        quitting = true;
        QCoreApplication::quit();
    });
    QObject::connect(&termination, &platform::TerminationNotifier::grabRequested, &camera, [&] {
        if (!quitting)
            camera.GrabNow();
    });

    ServiceNotifier notifier(camera, serviceManager);
    camera.Start();
    program::RemoveDebris(settings, started, camera.Log());
    notifier.Ready();
    // A signal during the start ends the program before its loop runs.
    if (!quitting)
        QCoreApplication::exec();
    notifier.Stopping();
    camera.End();
    return program::RanOutOfMemory() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const program::CommandLine line = program::ParseCommandLine(argc, argv);
    return program::RunProgram(
        line,
        program::UsageText("vornetcam-service",
                           "The still camera without a window: grabs, stamps, saves and publishes a picture\n"
                           "every few seconds, with its activity log on standard error (or the journal)."),
        [&] { return Run(argc, argv, line); });
}
