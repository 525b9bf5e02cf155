#include "app/CVornetCamApp.h"

#include "app/CSampleGrabberCB.h"
#include "app/CVornetCamDlg.h"
#include "platform/ftp/CurlLibrary.h"
#include "platform/store/Profile.h"
#include "platform/ui/CDialogBase.h"
#include "res/DialogTemplates.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};
bool g_quitRequested = false;

void OnTerminationSignal(int)
{
    const char c = 1;
    // Only async-signal-safe work here: wake the event loop.
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

} // namespace

int CVornetCamApp::Run(int argc, char** argv)
{
    // Under a file-size limit (ulimit -f) a write past it must fail with
    // EFBIG and be logged like any other write error, not kill the program.
    ::signal(SIGXFSZ, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vornetcam"));
    // One icon for every window: message boxes, the file dialog, Setup, About.
    QApplication::setWindowIcon(QIcon(QString::fromUtf8(res::IconPath(200))));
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

    // Sockets need no start-up here. The network library is loaded by the
    // first transfer (platform/ftp/CurlLibrary.cpp): one that only streams
    // and saves files is spared its memory.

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

        // SIGINT and SIGTERM (Ctrl+C, systemd, logout) end the program as
        // "Quit" does: the graph stopped, the tray icon removed, status 0.
        std::unique_ptr<QSocketNotifier> notifier;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
            notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, &dlg, [&dlg] {
                char c;
                [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &c, 1);
                g_quitRequested = true;
                // No further message box may hold the way out.
                platform::SetMessageBoxHook([](const QString&, const QString&) {});
                // Close whatever modal window is open above the main window
                // (an error box, Setup, About), then end as "Quit" does.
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
            });
            struct sigaction sa{};
            sa.sa_handler = OnTerminationSignal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESTART;
            sigaction(SIGINT, &sa, nullptr);
            sigaction(SIGTERM, &sa, nullptr);
        }

        // A signal during start-up (e.g. while an error box is shown) ends
        // the program before the window runs.
        dlg.Create();
        if (!g_quitRequested)
            dlg.RunModalLoop();
        dlg.DestroyWindow();
    }
    platform::ReleaseCurl();
    return 0;
}
