/*
 * Defines the process-wide grab state: a frame record under a recursive lock, and atomics that arm
 * a grab without it.
 */
#include "app/CaptureInfo.h"

#include <chrono>

CaptureInfo cb;
std::recursive_mutex cbLock;
std::atomic<bool> bGrabArmed{false};
std::atomic<int64_t> nGrabArmedAt{0};
std::atomic<QObject*> hwndNotify{nullptr};

void ClearCaptureInfo()
{
    std::lock_guard<std::recursive_mutex> lock(cbLock);
    cb = CaptureInfo{};
}

void ArmGrab()
{
    nGrabArmedAt.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count(),
                       std::memory_order_relaxed);
    // Stored last, with release: a thread that acquires true here also sees the time stored above.
    bGrabArmed.store(true, std::memory_order_release);
}
