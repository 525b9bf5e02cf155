#include "app/CVornetCamApp.h"

#include "app/CSampleGrabberCB.h"
#include "app/CVornetCamDlg.h"
#include "platform/LibraryGuard.h"
#include "platform/TerminationNotifier.h"
#include "platform/store/Profile.h"
#include "platform/ui/CDialogBase.h"
#include "platform/ui/WindowSystem.h"
#include "res/DialogTemplates.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QMessageBox>

#include <csignal>
#include <string>

namespace {

bool g_quitRequested = false;

// SIGINT or SIGTERM: the program ends as "Quit" does (the graph stopped, the
// tray icon removed, status 0), whatever window is open.
void EndOnTerminationSignal(CVornetCamDlg& dlg)
{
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

} // namespace

int CVornetCamApp::Run(int argc, char** argv)
{
    // Under a file-size limit (ulimit -f) a write past it must fail with
    // EFBIG and be logged like any other write error, not kill the program.
    ::signal(SIGXFSZ, SIG_IGN);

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

    {
        CVornetCamDlg dlg;
        platform::TerminationNotifier termination;
        QObject::connect(&termination, &platform::TerminationNotifier::requested, &dlg,
                         [&dlg] { EndOnTerminationSignal(dlg); });

        // A signal during start-up (e.g. while an error box is shown) ends
        // the program before the window runs.
        dlg.Create();
        if (!g_quitRequested)
            dlg.RunModalLoop();
        dlg.DestroyWindow();
    }
    return 0;
}
