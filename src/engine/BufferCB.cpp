#include "engine/CSampleGrabberCB.h"

#include <QCoreApplication>
#include <QEvent>

#include <chrono>
#include <cstring>
#include <new>
#include <utility>

void CSampleGrabberCB::ArmGrab()
{
    nGrabArmedAt.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count(),
                       std::memory_order_relaxed);
    bGrabArmed.store(true, std::memory_order_release);
}

void CSampleGrabberCB::ClearCaptureInfo()
{
    std::lock_guard<std::recursive_mutex> lock(cbLock);
    cb = CaptureInfo{};
}

// Never waits for the main thread: while it processes or paints the last
// frame, the grab stays armed and one of the next frames is taken.
std::unique_lock<std::recursive_mutex> CSampleGrabberCB::TakeArmedRecord()
{
    if (!bGrabArmed.load(std::memory_order_acquire))
        return {};
    std::unique_lock<std::recursive_mutex> lock(cbLock, std::try_to_lock);
    if (!lock.owns_lock())
        return {};
    bool expected = true;
    if (!bGrabArmed.compare_exchange_strong(expected, false, std::memory_order_acq_rel))
        return {};
    return lock;
}

void CSampleGrabberCB::PostCaptured()
{
    QObject* target = m_notifyTarget.load(std::memory_order_acquire);
    if (!target)
        return;
    // Made before the release below, so that the receiver's acquire covers it.
    auto* event = new QEvent(static_cast<QEvent::Type>(kFrameTakenEvent));
    m_posted.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(target, event);
}

long CSampleGrabberCB::BufferCB(double sampleTime, const uint8_t* pBuffer, long bufferLen)
{
    if (bufferLen < 1 || !pBuffer)
        return 0; // stays armed; a later frame is taken
    std::unique_lock<std::recursive_mutex> lock = TakeArmedRecord();
    if (!lock.owns_lock())
        return 0;

    cb.sampleTime = sampleTime;
    cb.bufferSize = static_cast<int32_t>(bufferLen);
    // One allocation for the first grab after the record was cleared. A frame
    // longer than the buffer (only after a driver changed the format of a
    // running graph) gets a larger buffer rather than a truncated copy.
    if (!cb.pBuffer || cb.bufferCapacity < bufferLen) {
        cb.pBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bufferLen)]);
        cb.bufferCapacity = cb.pBuffer ? bufferLen : 0;
        if (!cb.pBuffer) {
            // This grab is lost, and said so by the main thread (the
            // streaming thread cannot log); the next armed grab tries again.
            m_lostFrameBytes.store(bufferLen, std::memory_order_relaxed);
            lock.unlock();
            PostCaptured();
            return 0;
        }
    }
    std::memcpy(cb.pBuffer.get(), pBuffer, static_cast<size_t>(bufferLen));
    lock.unlock();
    PostCaptured();
    return 0;
}

long CSampleGrabberCB::BufferCB(double sampleTime, uint8_t*& pBuffer, long& capacity, long bufferLen)
{
    if (bufferLen < 1 || !pBuffer || capacity < bufferLen)
        return 0; // stays armed; a later frame is taken
    std::unique_lock<std::recursive_mutex> lock = TakeArmedRecord();
    if (!lock.owns_lock())
        return 0;
    cb.sampleTime = sampleTime;
    cb.bufferSize = static_cast<int32_t>(bufferLen);
    // The lock orders the main thread's last reads of the old buffer before
    // the streaming thread's next writes into it.
    uint8_t* const taken = pBuffer;
    pBuffer = cb.pBuffer.release();
    cb.pBuffer.reset(taken);
    std::swap(cb.bufferCapacity, capacity);
    lock.unlock();
    PostCaptured();
    return 0;
}
