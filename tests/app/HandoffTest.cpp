#include "engine/CSampleGrabberCB.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Counts the frame-taken events posted to it and checks each delivered frame,
// as the camera's delivery would, under the record's lock.
class Receiver : public QObject {
public:
    explicit Receiver(CSampleGrabberCB& grabber) : grabberCB(grabber) {}
    bool event(QEvent* e) override
    {
        grabberCB.AcquirePosted();
        if (e->type() < QEvent::User)
            return QObject::event(e);
        ++posted;
        std::lock_guard<std::recursive_mutex> lock(grabberCB.cbLock);
        if (!grabberCB.cb.pBuffer)
            return true;
        // A frame is uniform: every byte carries its frame number.
        const uint8_t first = grabberCB.cb.pBuffer[0];
        for (int32_t i = 1; i < grabberCB.cb.bufferSize; ++i)
            if (grabberCB.cb.pBuffer[i] != first) {
                ++torn;
                break;
            }
        ++delivered;
        return true;
    }
    CSampleGrabberCB& grabberCB;
    int posted = 0;
    int delivered = 0;
    int torn = 0;
};

class HandoffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        grabberCB.ClearCaptureInfo();
        grabberCB.bGrabArmed = false;
        grabberCB.SetNotifyTarget(&receiver);
    }
    void TearDown() override
    {
        grabberCB.SetNotifyTarget(nullptr);
        grabberCB.ClearCaptureInfo();
        grabberCB.bGrabArmed = false;
    }
    void Pump() { QCoreApplication::sendPostedEvents(&receiver); }

    CSampleGrabberCB grabberCB;
    Receiver receiver{grabberCB};
};

TEST_F(HandoffTest, FramesAreIgnoredUntilAGrabIsArmed)
{
    std::vector<uint8_t> frame(100, 7);
    EXPECT_EQ(grabberCB.BufferCB(1.0, frame.data(), 100), 0);
    Pump();
    EXPECT_EQ(grabberCB.cb.pBuffer, nullptr);
    EXPECT_EQ(receiver.posted, 0);
}

TEST_F(HandoffTest, AnArmedGrabTakesTheFirstNonEmptyFrameOnly)
{
    std::vector<uint8_t> a(100, 1), b(100, 2);
    grabberCB.bGrabArmed = true;
    EXPECT_EQ(grabberCB.BufferCB(0.5, a.data(), 0), 0);
    EXPECT_TRUE(grabberCB.bGrabArmed) << "an empty frame leaves the grab armed";
    EXPECT_EQ(grabberCB.BufferCB(1.5, a.data(), 100), 0);
    EXPECT_FALSE(grabberCB.bGrabArmed);
    EXPECT_EQ(grabberCB.BufferCB(2.5, b.data(), 100), 0);
    Pump();
    EXPECT_EQ(receiver.posted, 1);
    ASSERT_NE(grabberCB.cb.pBuffer, nullptr);
    EXPECT_EQ(grabberCB.cb.pBuffer[99], 1);
    EXPECT_EQ(grabberCB.cb.sampleTime, 1.5);
    EXPECT_EQ(grabberCB.cb.bufferSize, 100);
}

TEST_F(HandoffTest, TheBufferIsAllocatedOnceAndNeverOverrun)
{
    std::vector<uint8_t> small(64, 1), large(4096, 2), mid(100, 3);
    grabberCB.bGrabArmed = true;
    grabberCB.BufferCB(0, small.data(), 64);
    uint8_t* first = grabberCB.cb.pBuffer.get();
    grabberCB.bGrabArmed = true;
    grabberCB.BufferCB(0, small.data(), 64);
    EXPECT_EQ(grabberCB.cb.pBuffer.get(), first) << "later grabs reuse the buffer";

    // A longer frame (a format change of a running graph) gets a larger
    // buffer and is copied whole; AddressSanitizer watches for overruns.
    grabberCB.bGrabArmed = true;
    grabberCB.BufferCB(0, large.data(), 4096);
    ASSERT_NE(grabberCB.cb.pBuffer, nullptr);
    EXPECT_EQ(grabberCB.cb.bufferSize, 4096);
    EXPECT_EQ(grabberCB.cb.pBuffer[4095], 2);

    // A shorter frame lands in the larger buffer with its own length.
    grabberCB.bGrabArmed = true;
    grabberCB.BufferCB(0, mid.data(), 100);
    EXPECT_EQ(grabberCB.cb.bufferSize, 100);
    EXPECT_EQ(grabberCB.cb.pBuffer[99], 3);
    EXPECT_EQ(grabberCB.cb.pBuffer[100], 2);

    grabberCB.ClearCaptureInfo();
    EXPECT_EQ(grabberCB.cb.pBuffer, nullptr);
    EXPECT_EQ(grabberCB.cb.bufferSize, 0);
}

TEST_F(HandoffTest, AHandedOverBufferIsKeptAndThePreviousOneComesBack)
{
    long capacity = 100;
    uint8_t* mine = new uint8_t[100];
    uint8_t* const first = mine;
    std::memset(mine, 4, 100);

    grabberCB.BufferCB(1.0, mine, capacity, 100);
    EXPECT_EQ(mine, first) << "not armed: nothing is taken";

    grabberCB.bGrabArmed = true;
    grabberCB.BufferCB(1.0, mine, capacity, 0);
    EXPECT_EQ(mine, first);
    EXPECT_TRUE(grabberCB.bGrabArmed) << "an empty frame leaves the grab armed";
    grabberCB.BufferCB(1.0, mine, capacity, 200);
    EXPECT_EQ(mine, first) << "a frame longer than its buffer is refused";
    EXPECT_TRUE(grabberCB.bGrabArmed);

    grabberCB.BufferCB(2.0, mine, capacity, 100);
    EXPECT_EQ(grabberCB.cb.pBuffer.get(), first) << "the frame is handed over, not copied";
    EXPECT_EQ(grabberCB.cb.bufferSize, 100);
    EXPECT_EQ(grabberCB.cb.bufferCapacity, 100);
    EXPECT_EQ(mine, nullptr) << "a cleared record had no buffer to give back";
    EXPECT_EQ(capacity, 0);
    Pump();
    EXPECT_EQ(receiver.posted, 1);

    // The next grab gets the previous buffer back, for the frame after.
    long capacity2 = 300;
    uint8_t* second = new uint8_t[300];
    uint8_t* const secondStart = second;
    grabberCB.bGrabArmed = true;
    grabberCB.BufferCB(3.0, second, capacity2, 300);
    EXPECT_EQ(grabberCB.cb.pBuffer.get(), secondStart);
    EXPECT_EQ(second, first);
    EXPECT_EQ(capacity2, 100);
    delete[] second;
}

// The streaming thread writes each frame into the buffer it got back last
// time, as the grabber does, while the main thread reads the one it holds.
TEST_F(HandoffTest, HandedOverBuffersAreNeverWrittenWhileTheMainThreadReads)
{
    constexpr int kFrame = 64 * 1024;
    std::atomic<bool> stop{false};
    std::thread streaming([&] {
        uint8_t* frame = nullptr;
        long capacity = 0;
        uint8_t n = 0;
        while (!stop.load()) {
            if (!frame) {
                frame = new uint8_t[kFrame];
                capacity = kFrame;
            }
            std::memset(frame, ++n, kFrame);
            grabberCB.BufferCB(n, frame, capacity, kFrame);
        }
        delete[] frame;
    });
    for (int i = 0; i < 300; ++i) {
        grabberCB.bGrabArmed = true;
        while (grabberCB.bGrabArmed.load())
            std::this_thread::yield();
        if (i % 2)
            grabberCB.bGrabArmed = true;
        Pump();
    }
    stop = true;
    streaming.join();
    Pump();
    EXPECT_EQ(receiver.torn, 0);
    EXPECT_GE(receiver.delivered, 300);
}

TEST_F(HandoffTest, StreamingThreadNeverTearsAFrameTheMainThreadReads)
{
    constexpr int kFrame = 64 * 1024;
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::thread streaming([&] {
        std::vector<uint8_t> frame(kFrame);
        uint8_t n = 0;
        while (!stop.load()) {
            std::memset(frame.data(), ++n, frame.size());
            grabberCB.BufferCB(n, frame.data(), kFrame);
        }
    });
    // The main thread arms, delivers (reads the whole frame) and arms again,
    // while the streaming thread offers a new frame as fast as it can.
    for (int i = 0; i < 300; ++i) {
        grabberCB.bGrabArmed = true;
        while (grabberCB.bGrabArmed.load())
            std::this_thread::yield();
        ++taken;
        // Arm again before the delivery ran: the next frame must not be
        // written into the buffer while it is being read.
        if (i % 2)
            grabberCB.bGrabArmed = true;
        Pump();
    }
    stop = true;
    streaming.join();
    Pump();
    EXPECT_EQ(receiver.torn, 0);
    EXPECT_GE(receiver.delivered, 300);
}

} // namespace
