// Resident memory over many grabs: the main window on the virtual MJPEG
// camera at 1920x1080, grabbing back to back (each grab armed as soon as
// the last one was delivered: brightness, caption with the date, quality
// 90, save with archive copies). RSS is sampled along the way and printed as
// a curve; the summary is the growth from the first sample (after 100
// grabs, when every buffer exists) to the last.
// Environment: SOAK_GRABS (default 10000).
#include "BenchSupport.h"

#include "engine/StillCamera.h"
#include "app/CVornetCamDlg.h"
#include "platform/capture/CaptureInterfaces.h"
#include "platform/store/Profile.h"
#include "platform/ui/CDialogBase.h"
#include "app/CSetupDlg.h"
#include "TestCam.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

void BM_GrabSoak(benchmark::State& state)
{
    static const bool registered = [] {
        platform::GetCaptureSystem(); // initialises GStreamer
        return testcam::Register();
    }();
    const char* env = std::getenv("SOAK_GRABS");
    const int grabs = env && std::atoi(env) > 100 ? std::atoi(env) : 10000;
    QTemporaryDir home;
    setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    const std::string ini = home.filePath("Vornet Technologies/vornetcam.ini").toStdString();
    QDir().mkpath(home.filePath("Vornet Technologies"));
    {
        std::ofstream f(ini);
        f << "[Grabber]\nDevice=Virtual Camera 1\nSize=1920 x 1080\nAutoBrite=1\nJPEG Quality=90\n"
          << "[FTP]\nUploadInterval=3600\n[Upload]\nFTPUpload=0\nSaveFile=1\nLocalFilename="
          << home.filePath("grab.jpg").toStdString() << "\nFileArchive=1\n"
          << "[Caption]\nText=Front door\nAddDate=1\n";
    }
    platform::SetRegistryKey("Vornet Technologies", "");
    platform::SetMessageBoxHook([](const QString& text, const QString&) {
        std::fprintf(stderr, "soak: %s\n", text.toLocal8Bit().constData());
    });
    if (!registered) {
        state.SkipWithError("cannot register the virtual cameras");
        return;
    }
    auto dlg = std::make_unique<CVornetCamDlg>();
    dlg->Create();
    dlg->Camera().StopCountdown();
    if (!dlg->Camera().CaptureDevice()) {
        state.SkipWithError("no capture graph");
        return;
    }
    long first = 0, last = 0;
    for (auto _ : state) {
        for (int n = 1; n <= grabs; ++n) {
            dlg->Camera().grabberCB.bGrabArmed = true;
            QDeadlineTimer deadline(10000);
            QTimer tick; // bounds each wait
            tick.start(5);
            while (dlg->Camera().grabberCB.bGrabArmed.load() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            QCoreApplication::sendPostedEvents(&dlg->Camera()); // the delivery
            QCoreApplication::processEvents();
            if (dlg->Camera().grabberCB.bGrabArmed.load()) {
                state.SkipWithError("a grab took no frame within 10 s");
                break;
            }
            if (n % 500 == 0 || n == 100) {
                last = ResidentKiB();
                if (n == 100)
                    first = last;
                std::printf("RSS after %5d grabs: %6.1f MB\n", n, last / 1024.0);
                std::fflush(stdout);
            }
        }
    }
    dlg->Camera().ClearGraphs();
    dlg->DestroyWindow();
    dlg.reset();
    platform::SetMessageBoxHook({});
    if (first > 0 && last > 0)
        bench::AddDirectRatio("rss_growth_over_grabs_1920x1080", static_cast<double>(last) / first,
                              static_cast<double>(last) / first, static_cast<double>(last) / first, 1.02);
}

BENCHMARK(BM_GrabSoak)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

} // namespace
