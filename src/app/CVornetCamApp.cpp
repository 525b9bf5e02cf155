#include "app/CVornetCamApp.h"

#include "app/CSampleGrabberCB.h"
#include "app/CVornetCamDlg.h"
#include "output/TemporaryFiles.h"
#include "platform/InstanceLock.h"
#include "platform/LibraryGuard.h"
#include "platform/TerminationNotifier.h"
#include "platform/store/Profile.h"
#include "platform/ui/CDialogBase.h"
#include "platform/ui/WindowSystem.h"
#include "res/DialogTemplates.h"
#include "settings/CSetupDlg.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QMessageBox>

#include <csignal>
#include <string>
#include <sys/resource.h>

namespace {

bool g_quitRequested = false;

// SIGINT, SIGTERM or SIGHUP: the program ends as "Quit" does (the graph stopped, the
// tray icon removed, status 0), whatever window is open.
void EndOnTerminationSignal(CVornetCamDlg& dlg, int signo)
{
    if (!g_quitRequested)
        grabberCB.log_success("", std::string("Quitting on SIG") + sigabbrev_np(signo));
    g_quitRequested = true;
    // No further message box may hold the way out.
    platform::SetMessageBoxHook([](const QString&, const QString&) {});
    // Close whatever modal window is open above the main window (an error
    // box, Setup, About), then end as "Quit" does.
    for (int i = 0; i < 16; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == &dlg)
            break;
        if (auto* d = qobject_cast<QDialog*>(modal))
            d->reject();
        else
            modal->close();
    }
    dlg.SendCommand(CVornetCamDlg::IDOK);
}

// A problem that keeps the program from starting: an ERROR line on standard
// error (the journal, as a service) and, on a desktop, a message box.
int EndAtStart(const std::string& text)
{
    grabberCB.log_success("ERROR", text);
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QMessageBox::critical(nullptr, QStringLiteral("vornetcam"), QString::fromStdString(text));
    return 1;
}

// Each camera, pipeline and upload takes descriptors; a low soft limit
// (ulimit -n) is raised to what the system allows this process.
void RaiseFileLimit()
{
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int CVornetCamApp::Run(int argc, char** argv)
{
    // Under a file-size limit (ulimit -f) a write past it must fail with
    // EFBIG and be logged like any other write error, not kill the program.
    ::signal(SIGXFSZ, SIG_IGN);
    // A reader of standard error that went away (`vornetcam 2>&1 | head`)
    // costs the log lines there, not the camera.
    ::signal(SIGPIPE, SIG_IGN);
    RaiseFileLimit();

    platform::PreferX11OnWayland(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vornetcam"));
    // One icon for every window: message boxes, the file dialog, Setup, About.
    QApplication::setWindowIcon(QIcon(QString::fromUtf8(res::IconPath(res::IDI_MAINFRAME))));
    // The program ends when the main window's dialog ends, not when its last
    // window closes: minimised to the tray, the main window is hidden, and
    // closing the About box opened from the tray must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // Without a screen (as a service, on the offscreen platform) nobody can
    // answer a message box: its text goes to the log, and so to standard
    // error, and the program carries on as after OK.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        platform::SetMessageBoxHook([](const QString& text, const QString&) {
            grabberCB.log_success("ERROR", text.toStdString());
        });

    const platform::LibraryGuard libraries;
    if (!libraries.Started()) {
        QMessageBox::critical(nullptr, QStringLiteral("vornetcam"),
                              QString::fromUtf8(res::LoadStringResource(res::IDS_SOCKETS_INIT_FAILED)));
        return 1;
    }

    // The whole command line selects a separate set of settings.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    platform::SetRegistryKey("Vornet Technologies", commandLine);

    // Settings another user could change are not used at all.
    std::string folder, problem;
    if (!platform::PrepareSettingsFolders(&folder, &problem))
        return EndAtStart("Settings folder " + ReplaceControlCharacters(folder) + " can't be used ("
                          + ReplaceControlCharacters(problem) + ")");
    // One program per settings set: two would publish over each other's
    // uploads and archive copies. The second one ends before touching any.
    platform::InstanceLock instance;
    switch (instance.Acquire(platform::ProfileLockPath(), &problem)) {
    case platform::InstanceLock::Result::Acquired: break;
    case platform::InstanceLock::Result::HeldByAnother:
        return EndAtStart("vornetcam is already running with the settings in "
                          + ReplaceControlCharacters(platform::ProfileFolder()));
    case platform::InstanceLock::Result::Failed:
        return EndAtStart("Couldn't lock " + ReplaceControlCharacters(platform::ProfileLockPath()) + " ("
                          + ReplaceControlCharacters(problem) + ")");
    }

    {
        CVornetCamDlg dlg;
        platform::TerminationNotifier termination;
        QObject::connect(&termination, &platform::TerminationNotifier::requested, &dlg,
                         [&dlg](int signo) { EndOnTerminationSignal(dlg, signo); });
        // SIGUSR1 grabs at once, as the button does.
        QObject::connect(&termination, &platform::TerminationNotifier::grabRequested, &dlg, [&dlg] {
            if (!g_quitRequested)
                dlg.OnSnap();
        });

        // A signal during start-up (e.g. while an error box is shown) ends
        // the program before the window runs.
        const time_t started = time(nullptr);
        dlg.Create();
        // Debris of an earlier run killed mid-write. Ten minutes back: a
        // program on other settings may share $TMP and be writing there.
        if (dlg.m_pSetup) {
            const int removed = RemoveStaleTemporaryFiles(dlg.m_pSetup->m_strLocalFilename, started - 600);
            if (removed > 0)
                grabberCB.log_success("", "Removed " + std::to_string(removed) + " stale temporary files");
        }
        if (!g_quitRequested)
            dlg.RunModalLoop();
        dlg.DestroyWindow();
    }
    return 0;
}
