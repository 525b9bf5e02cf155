#include "app/CVornetCamApp.h"

#include "app/CSetupDlg.h"
#include "app/CVornetCamDlg.h"
#include "engine/ProgramStart.h"
#include "engine/StillCamera.h"
#include "output/ActivityLog.h"
#include "platform/InstanceLock.h"
#include "platform/LibraryGuard.h"
#include "platform/TerminationNotifier.h"
#include "platform/store/Profile.h"
#include "platform/ui/CDialogBase.h"
#include "platform/ui/WindowSystem.h"
#include "res/DialogTemplates.h"
#include "settings/Settings.h"
#include "translations/Translations.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QMessageBox>

#include <csignal>
#include <new>
#include <string>

namespace {

bool g_quitRequested = false;

// SIGINT, SIGTERM or SIGHUP: the program ends as "Quit" does (the graph stopped, the
// tray icon removed, status 0), whatever window is open.
void EndOnTerminationSignal(CVornetCamDlg& dlg, int signo)
{
    if (!g_quitRequested) {
        const std::string line = std::string("Quitting on SIG") + sigabbrev_np(signo);
        if (dlg.HasCamera())
            dlg.Camera().log_success("", line);
        else
            ActivityLog().log_success("", line);
    }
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
// error (the journal, as a service), in English, and, on a desktop, a
// message box in the desktop's language.
int EndAtStart(const res::Message& text)
{
    ActivityLog().log_success("ERROR", text.English().toStdString());
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QMessageBox::critical(nullptr, QStringLiteral("vornetcam"), text.Shown());
    return 1;
}

// Qt's own command-line options, left for QApplication to take.
const std::vector<program::ToolkitOption> kQtOptions{
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true}, {"qwindowtitle", true}, {"session", true},
    {"display", true}, {"geometry", true}, {"style", true}, {"stylesheet", true},
    {"qmljsdebugger", true}, {"reverse", false}, {"widgetcount", false}, {"nograb", false},
    {"dograb", false}, {"sync", false},
};

} // namespace

int CVornetCamApp::Run(int argc, char** argv)
{
    // Answered before Qt starts: --help and --version need no display and
    // touch no settings, camera or folder.
    const program::CommandLine line = program::ParseCommandLine(argc, argv, kQtOptions);
    // On a desktop the upload password lives in the keyring where there is one.
    Settings::UseKeyring(Settings::KeyringUse::Window);
    return program::RunProgram(
        line,
        program::UsageText("vornetcam",
                           "Turns a webcam into a still camera: a live view, and every few seconds a grab\n"
                           "that is stamped, shown, saved and published.",
                           "  Qt's own options (-platform NAME, -style NAME, -display DISPLAY, ...) are\n"
                           "  passed to Qt.\n"),
        [&] { return RunWindow(argc, argv, line); });
}

int CVornetCamApp::RunWindow(int& argc, char** argv, const program::CommandLine& line)
{
    platform::PreferX11OnWayland(argc, argv);
    program::GuardedApplication<QApplication> app(argc, argv);
    // Wayland's app id and the desktop entry's name: docks match the window to its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.vornet.VornetCam"));
    QApplication::setApplicationName(QStringLiteral("vornetcam"));
    // The windows speak the desktop's language; the log stays English.
    translations::Install(app);
    // One icon for every window: message boxes, the file dialog, Setup, About.
    QApplication::setWindowIcon(QIcon(QString::fromUtf8(res::IconPath(res::IDI_MAINFRAME))));
    // The program ends when the main window's dialog ends, not when its last
    // window closes: minimised to the tray, the main window is hidden, and
    // closing the About box opened from the tray must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    const platform::LibraryGuard libraries;
    if (!libraries.Started()) {
        return EndAtStart(res::StringResource(res::IDS_SOCKETS_INIT_FAILED));
    }

    platform::InstanceLock instance;
    const res::Message problem = program::ClaimSettingsSet(line.settingsSet, instance);
    if (!problem.IsEmpty())
        return EndAtStart(problem);

    {
        CVornetCamDlg dlg;
        // Without a screen (on the offscreen platform) nobody can answer a
        // message box: its text goes to the log (the hook has it in
        // English), and so to standard error, and the program carries on as
        // after OK.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            platform::SetMessageBoxHook([&dlg](const QString& text, const QString&) {
                if (dlg.HasCamera())
                    dlg.Camera().log_success("ERROR", text.toStdString());
                else
                    ActivityLog().log_success("ERROR", text.toStdString());
            });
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
        if (dlg.m_pSettings)
            program::RemoveDebris(*dlg.m_pSettings, started, dlg.Camera().Log());
        if (!g_quitRequested)
            dlg.RunModalLoop();
        dlg.DestroyWindow();
        platform::SetMessageBoxHook({});
    }
    return program::RanOutOfMemory() ? 1 : 0;
}
