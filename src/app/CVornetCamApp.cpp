#include "app/CVornetCamApp.h"

#include "app/CVornetCamDlg.h"
#include "platform/store/Profile.h"
#include "res/DialogTemplates.h"

#include <QApplication>
#include <QMessageBox>
#include <curl/curl.h>

#include <string>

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
        dlg.DoModal();
        dlg.DestroyWindow();
    }
    curl_global_cleanup();
    return 0;
}
