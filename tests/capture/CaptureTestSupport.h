#pragma once

#include "app/CVornetCamDlg.h"
#include "engine/StillCamera.h"
#include "common/TempDir.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace platform {
class CaptureSystem;
}

// A main dialog built offscreen on a fresh settings home, with the countdown
// stopped and no graph, and the message boxes it shows recorded.
struct CaptureFixture {
    // `system`: the capture system the tests use (none: GStreamer).
    explicit CaptureFixture(std::shared_ptr<platform::CaptureSystem> system = nullptr);
    ~CaptureFixture();

    // Settings Grabber/Device and Grabber/Size (no Grabber/DeviceId, as in an
    // older settings file), then InitStillGraph.
    long Build(const std::string& device = {}, const std::string& size = {});
    QStringList LogLines() const;

    TempConfigHome home;
    std::unique_ptr<CVornetCamDlg> dlg;
    QStringList boxes;
};
