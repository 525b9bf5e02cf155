#include "app/CVornetCamApp.h"

#include "app/CVornetCamDlg.h"
#include "platform/store/Profile.h"
#include "res/DialogTemplates.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <curl/curl.h>

#include <csignal>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
    const char c = 1;
    // Only async-signal-safe work here: wake the event loop.
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

} // namespace

int CVornetCamApp::Run(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vornetcam"));

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        QMessageBox::critical(nullptr, QStringLiteral("vornetcam"),
                              QString::fromUtf8(res::LoadStringResource(103)));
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

        // SIGINT and SIGTERM (Ctrl+C, systemd, logout) end the program as
        // "Quit" does: the graph stopped, the tray icon removed, status 0.
        std::unique_ptr<QSocketNotifier> notifier;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
            notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, &dlg, [&dlg] {
                char c;
                [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &c, 1);
                dlg.SendCommand(CVornetCamDlg::IDOK);
            });
            struct sigaction sa{};
            sa.sa_handler = OnTerminationSignal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESTART;
            sigaction(SIGINT, &sa, nullptr);
            sigaction(SIGTERM, &sa, nullptr);
        }

        dlg.DoModal();
        dlg.DestroyWindow();
    }
    curl_global_cleanup();
    return 0;
}
