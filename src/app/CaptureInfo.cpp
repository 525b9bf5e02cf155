#include "app/CaptureInfo.h"

CaptureInfo cb;
std::recursive_mutex cbLock;
std::atomic<bool> bGrabArmed{false};
std::atomic<QObject*> hwndNotify{nullptr};

void ClearCaptureInfo()
{
    std::lock_guard<std::recursive_mutex> lock(cbLock);
    cb = CaptureInfo{};
}
