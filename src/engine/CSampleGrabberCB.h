#pragma once

#include "platform/FrameGeometry.h"
#include "platform/capture/CaptureInterfaces.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QObject;

// The hand-off record between the streaming thread (BufferCB) and the main
// thread (the delivery and the grab pane's painting).
struct CaptureInfo {
    double sampleTime = 0;
    int32_t bufferSize = 0;
    std::unique_ptr<uint8_t[]> pBuffer; // null until the first grab after a clear
    long bufferCapacity = 0;        // bytes allocated at pBuffer
    BITMAPINFOHEADER bmiHeader{};   // header of the processed frame, for repaints
};

// The frame grabber's callback object: the one-shot grab, armed on the main
// thread and taken on the streaming thread, and the record it fills. One per
// still camera. BufferCB runs on the capture streaming thread; every other
// member runs on the main thread.
class CSampleGrabberCB : public platform::FrameCallback {
public:
    long Width = 0;
    long Height = 0;
    bool bSnapped = false;

    CaptureInfo cb;
    // Guards cb. The streaming thread only ever try-locks it, so it never
    // waits for the main thread; the main thread holds it while it reads or
    // processes the frame (delivery, painting). Recursive because the
    // delivery repaints.
    std::recursive_mutex cbLock;
    // A one-shot grab is armed: set by the main thread, cleared by BufferCB.
    std::atomic<bool> bGrabArmed{false};
    // When it was armed (steady clock, nanoseconds): a frame captured before
    // is never the grab.
    std::atomic<int64_t> nGrabArmedAt{0};

    // The event posted to the notify target after a frame was taken (or
    // lost): the target delivers it on its own thread.
    static constexpr int kFrameTakenEvent = 1000 + 0x101; // QEvent::User + 0x101
    // Sets the target of that event (null: none); returns the previous one.
    QObject* SetNotifyTarget(QObject* target) { return m_notifyTarget.exchange(target, std::memory_order_acq_rel); }
    // The receiving side, first thing: pairs with the post for tools that
    // cannot see inside Qt's event queue.
    void AcquirePosted() const { (void)m_posted.load(std::memory_order_acquire); }

    // Arms a grab now.
    void ArmGrab();
    // Clears the record: every field zero and the buffer released.
    void ClearCaptureInfo();

    // Streaming thread: takes the first frame after a grab is armed, by a
    // copy into the record's buffer. Always 0.
    long BufferCB(double sampleTime, const uint8_t* pBuffer, long bufferLen);
    // The same without a copy: a taken frame's buffer (new[], `capacity`
    // bytes) becomes the record's, and pBuffer and capacity receive the
    // record's previous buffer (null and 0 after a clear).
    long BufferCB(double sampleTime, uint8_t*& pBuffer, long& capacity, long bufferLen) override;
    // The grabber's questions: a frame is wanted only while a grab is armed,
    // so that only that frame is converted to the captured-frame layout.
    bool WantsBuffer() override { return bGrabArmed.load(std::memory_order_acquire); }
    int64_t ArmedAt() override { return nGrabArmedAt.load(std::memory_order_relaxed); }

    // Main thread: the size of a frame the streaming thread could not take
    // for want of memory since the last call, else 0.
    long TakeLostFrameBytes() { return m_lostFrameBytes.exchange(0, std::memory_order_relaxed); }

private:
    // The record for an armed grab, locked, the grab disarmed; else not locked.
    std::unique_lock<std::recursive_mutex> TakeArmedRecord();
    void PostCaptured();

    std::atomic<QObject*> m_notifyTarget{nullptr};
    std::atomic<unsigned> m_posted{0};
    std::atomic<long> m_lostFrameBytes{0};
};
