// The capture graph on cameras that a real PipeWire daemon serves.
#include "CaptureTestSupport.h"
#include "PipeWireSession.h"

#include "engine/CSampleGrabberCB.h"
#include "platform/FrameGeometry.h"
#include "platform/capture/CaptureInterfaces.h"
#include "app/CSetupDlg.h"

#include <QTest>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// Every GLib/GStreamer warning or critical of the process, kept for the test.
std::mutex g_logLock;
// Guarded by g_logLock, because GLib calls the writer on whichever thread logs, and GStreamer logs
// from its streaming threads too.
QStringList g_glibProblems;

// Installed as GLib's log writer. It records the text of serious messages and then hands every
// message on to the default writer, so nothing disappears from the test's normal output.
GLogWriterOutput CountProblems(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer data)
{
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        QString text;
        // A negative length marks a field as a NUL-terminated string, the one form that can be
        // read without a size. Without such a MESSAGE field the text stays empty but is still
        // recorded, so the problem counts all the same.
        for (gsize i = 0; i < n; ++i)
            if (fields[i].key == std::string("MESSAGE") && fields[i].length < 0)
                text = QString::fromUtf8(static_cast<const char*>(fields[i].value));
        std::lock_guard<std::mutex> guard(g_logLock);
        g_glibProblems << text;
    }
    return g_log_writer_default(level, fields, n, data);
}

// Hands over the list and empties it under one lock, so a message logged meanwhile lands either in
// this result or in the next one, not in both and not in neither.
QStringList TakeGlibProblems()
{
    std::lock_guard<std::mutex> guard(g_logLock);
    return std::exchange(g_glibProblems, {});
}

// All cases share one PipeWire session, which is slow to start, while SetUp resets the capture
// system and the recorded GLib problems before each case.
class PipeWireCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_log_set_writer_func(CountProblems, nullptr, nullptr);
        // The session comes before the capture system: its constructor sets the environment
        // variables by which PipeWire clients find their daemon, and they must be in place when
        // GStreamer first connects.
        s_session = std::make_unique<PipeWireSession>();
        platform::SetCaptureSystem(nullptr);
        platform::GetCaptureSystem(); // starts GStreamer
    }
    static void TearDownTestSuite() { s_session.reset(); }
    void SetUp() override
    {
        // A failed fatal assertion in SetUp makes GoogleTest skip the case's body, so one broken
        // session is reported by its own message and not by a string of camera timeouts.
        ASSERT_EQ(s_session->Error(), "");
        platform::SetCaptureSystem(nullptr);
        TakeGlibProblems();
    }
    // A GLib warning or critical logged at any time during the case fails it, even when the case's
    // own checks pass.
    void TearDown() override { EXPECT_EQ(TakeGlibProblems(), QStringList{}); }

    // Receives the frame-taken event in place of the camera, so the frame
    // stays in the record.
    struct FrameSink : QObject {
        bool posted = false;
        // The assignment is also the return value: the event is noted and reported as handled in
        // one step. The event's type is not looked at.
        bool event(QEvent*) override { return posted = true; }
    };

    // Arms a grab and waits for its frame; the frame is then in the record.
    static bool GrabFrame(CaptureFixture& f)
    {
        CSampleGrabberCB& grabber = f.dlg->Camera().grabberCB;
        FrameSink sink;
        // The sink is a local object, so the previous target is kept and put back below, before
        // the sink goes out of scope.
        QObject* old = grabber.SetNotifyTarget(&sink);
        // Cleared before arming, so that a buffer found at the end belongs to this grab and not to
        // an earlier one.
        grabber.ClearCaptureInfo();
        grabber.bGrabArmed.store(true);
        // qWaitFor runs the event loop while it waits, and that is what delivers the posted event
        // to the sink on this thread.
        const bool got = QTest::qWaitFor([&] { return sink.posted; }, 10000);
        grabber.SetNotifyTarget(old);
        grabber.bGrabArmed.store(false);
        std::lock_guard<std::recursive_mutex> lock(grabber.cbLock);
        return got && grabber.cb.pBuffer;
    }

    static QStringList CaptureLines(const CaptureFixture& f) { return f.LogLines().filter(" Capture "); }

    static std::unique_ptr<PipeWireSession> s_session;
};

std::unique_ptr<PipeWireSession> PipeWireCapture::s_session;

TEST_F(PipeWireCapture, EveryFormatGrabsAFullSizePicture)
{
    for (const char* format : {"YUY2", "NV12", "I420", "GRAY8", "MJPEG", "BGR"}) {
        SCOPED_TRACE(format);
        // A name for each format keeps the wait below from being satisfied by the previous round's
        // node while that one is still listed.
        const std::string name = std::string("PipeWire ") + format;
        // Declared before the fixture, so at the end of a round the fixture is destroyed first and
        // the node goes away only after its consumer.
        VirtualNode node(*s_session, format, name);
        ASSERT_TRUE(WaitForCamera(name)) << s_session->Logs();
        CaptureFixture f;
        ASSERT_EQ(f.Build(name), 0) << f.boxes.join("|").toStdString();
        EXPECT_TRUE(f.boxes.isEmpty());
        EXPECT_EQ(f.dlg->m_pSettings->m_sizeList, std::vector<std::string>{"640 x 480"});
        EXPECT_EQ(f.dlg->Camera().grabberCB.Width, 640);
        EXPECT_EQ(f.dlg->Camera().grabberCB.Height, 480);
        ASSERT_TRUE(GrabFrame(f));
        EXPECT_EQ(f.dlg->Camera().grabberCB.cb.bufferSize, FrameStride(640) * 480);
        // The test picture's colour bars, not a flat or black frame.
        int distinct = 0;
        const uint8_t* row = f.dlg->Camera().grabberCB.cb.pBuffer.get() + FrameStride(640) * 300;
        // Eight samples, 80 pixels apart, are each compared with the one to their left in the
        // first byte of the pixel. The first wraps round: for x = 8 the neighbour is (8 - 80 +
        // 640) % 640 = 568. A flat picture gives 0 steps, and more than 2 are required.
        for (int x = 8; x < 640; x += 80)
            distinct += std::abs(row[x * 3] - row[(x - 80 + 640) % 640 * 3]) > 20;
        EXPECT_GT(distinct, 2);
        EXPECT_TRUE(CaptureLines(f).isEmpty()) << CaptureLines(f).join("|").toStdString();
    }
}

TEST_F(PipeWireCapture, VanishedNodeIsLostThenRecovered)
{
    const std::string name = "Unplugged Camera";
    auto node = std::make_unique<VirtualNode>(*s_session, "YUY2", name);
    ASSERT_TRUE(WaitForCamera(name)) << s_session->Logs();
    CaptureFixture f;
    ASSERT_EQ(f.Build(name), 0) << f.boxes.join("|").toStdString();
    ASSERT_TRUE(GrabFrame(f));

    node->Kill();
    // 5 s without a frame, and time for the report on a loaded machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !CaptureLines(f).isEmpty(); }, 30000));
    // Half a second more gives a repeated report time to show up before the count is checked.
    QTest::qWait(500);
    ASSERT_EQ(CaptureLines(f).size(), 1) << CaptureLines(f).join("|").toStdString();
    EXPECT_TRUE(CaptureLines(f)[0].startsWith("ERROR : Capture stopped (")) << CaptureLines(f)[0].toStdString();
    EXPECT_EQ(f.dlg->Camera().Graph(), nullptr);

    // Grabs while it is away fail quietly and log nothing more.
    ASSERT_TRUE(WaitForCamera(name, false));
    // The node must be gone from the list first, or this grab could still find the old entry.
    f.dlg->OnSnap();
    EXPECT_EQ(CaptureLines(f).size(), 1);
    EXPECT_TRUE(f.boxes.isEmpty());

    node = std::make_unique<VirtualNode>(*s_session, "YUY2", name);
    ASSERT_TRUE(WaitForCamera(name)) << s_session->Logs();
    f.dlg->OnSnap();
    // Fatal on a wrong count, because the next line indexes the second entry.
    ASSERT_EQ(CaptureLines(f).size(), 2) << CaptureLines(f).join("|").toStdString();
    EXPECT_TRUE(CaptureLines(f)[1].endsWith(" : Capture restarted"));
    ASSERT_TRUE(GrabFrame(f));
    EXPECT_TRUE(f.boxes.isEmpty());
}

TEST_F(PipeWireCapture, CameraAbsentAtStartIsTakenWhenItAppears)
{
    const std::string name = "Late Camera";
    CaptureFixture f;
    // What the window does when the first build fails.
    ASSERT_LT(f.Build(name), 0);
    f.dlg->ShowError("Failed to initialize Grabber!");
    f.dlg->Camera().RetryCaptureAtEachGrab();
    EXPECT_FALSE(f.dlg->GetDlgItem(res::IDC_GRAB_AND_UPLOAD)->isEnabled());
    EXPECT_TRUE(CaptureLines(f).isEmpty()) << "the box said it";
    // Two failing grabs and a single log line: the failure is reported at the first of them and
    // not repeated at the second.
    f.dlg->OnSnap();
    f.dlg->OnSnap();
    ASSERT_EQ(CaptureLines(f).size(), 1);
    EXPECT_EQ(CaptureLines(f)[0], "ERROR : Capture not available (No video capture device was detected on your system.), "
                                  "trying again at each grab");

    VirtualNode node(*s_session, "NV12", name);
    ASSERT_TRUE(WaitForCamera(name)) << s_session->Logs();
    f.dlg->OnSnap();
    ASSERT_EQ(CaptureLines(f).size(), 2);
    EXPECT_TRUE(CaptureLines(f)[1].endsWith(" : Capture restarted"));
    EXPECT_TRUE(f.dlg->GetDlgItem(res::IDC_GRAB_AND_UPLOAD)->isEnabled());
    EXPECT_TRUE(f.dlg->GetDlgItem(res::IDC_ADJUST_CAMERA)->isEnabled());
    ASSERT_TRUE(GrabFrame(f));
    EXPECT_EQ(f.dlg->Camera().grabberCB.cb.bufferSize, FrameStride(640) * 480);
}

// Setup lists the cameras while the live view runs: the list must not
// disturb the running camera, nor leave anything behind that fires later.
TEST_F(PipeWireCapture, ListingCamerasWhileOneRunsKeepsItRunning)
{
    const std::string name = "Busy Camera";
    VirtualNode node(*s_session, "YUY2", name);
    VirtualNode other(*s_session, "NV12", "Other Camera");
    ASSERT_TRUE(WaitForCamera(name)) << s_session->Logs();
    ASSERT_TRUE(WaitForCamera("Other Camera")) << s_session->Logs();
    CaptureFixture f;
    ASSERT_EQ(f.Build(name), 0) << f.boxes.join("|").toStdString();
    ASSERT_TRUE(GrabFrame(f));
    // Twenty listings with 50 ms between them take at least a second. qTest's wait runs the event
    // loop, so anything a listing left queued gets its chance to fire here.
    for (int i = 0; i < 20; ++i) {
        std::vector<platform::CameraInfo> cameras;
        ASSERT_TRUE(platform::GetCaptureSystem().ListCameras(&cameras));
        const size_t listed = cameras.size();
        EXPECT_GE(listed, 2u);
        QTest::qWait(50);
    }
    ASSERT_TRUE(GrabFrame(f));
    EXPECT_TRUE(CaptureLines(f).isEmpty()) << CaptureLines(f).join("|").toStdString();
}

// PipeWire restarted under a running camera (a crash, an upgrade): the
// camera is lost, and taken again once the new daemon serves it.
TEST_F(PipeWireCapture, CameraComesBackAfterPipeWireRestarts)
{
    const std::string name = "Restart Camera";
    auto node = std::make_unique<VirtualNode>(*s_session, "YUY2", name);
    ASSERT_TRUE(WaitForCamera(name)) << s_session->Logs();
    CaptureFixture f;
    ASSERT_EQ(f.Build(name), 0) << f.boxes.join("|").toStdString();
    ASSERT_TRUE(GrabFrame(f));

    // The node's process is a client of the old daemon, so it is ended before that daemon is
    // replaced.
    node.reset();
    ASSERT_TRUE(s_session->RestartDaemon()) << s_session->Error();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !CaptureLines(f).isEmpty(); }, 30000));
    EXPECT_TRUE(CaptureLines(f)[0].startsWith("ERROR : Capture stopped (")) << CaptureLines(f)[0].toStdString();

    node = std::make_unique<VirtualNode>(*s_session, "YUY2", name);
    // The grab is repeated inside the wait, because the new node may take a while to be listed.
    // The second log line ends the loop.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        f.dlg->OnSnap();
        return CaptureLines(f).size() >= 2;
    }, 30000)) << CaptureLines(f).join("|").toStdString() << s_session->Logs();
    EXPECT_TRUE(CaptureLines(f)[1].endsWith(" : Capture restarted")) << CaptureLines(f).join("|").toStdString();
    ASSERT_TRUE(GrabFrame(f));
}

TEST_F(PipeWireCapture, TwinsAreListedApartAndTheSecondIsGrabbed)
{
    const std::string name = "Twin Camera";
    // Same name but different pictures: the colour is the only thing that tells which of the two
    // was opened.
    VirtualNode red(*s_session, "YUY2", name, "red");
    VirtualNode blue(*s_session, "YUY2", name, "blue");
    ASSERT_TRUE(WaitForCameras(name, 2)) << s_session->Logs();
    CaptureFixture f;
    // The colour in the middle of the grab: 'r' or 'b'.
    auto colour = [&f] {
        const uint8_t* px = f.dlg->Camera().grabberCB.cb.pBuffer.get() + FrameStride(640) * 240 + 320 * 3;
        return px[2] > 150 && px[0] < 100 ? 'r' : px[0] > 150 && px[2] < 100 ? 'b' : '?';
    };
    ASSERT_EQ(f.Build(name), 0) << f.boxes.join("|").toStdString();
    // The listed cameras both carry the plain name, as the wait above shows; the number is added
    // in the settings' device list.
    EXPECT_EQ(f.dlg->m_pSettings->m_deviceList, (std::vector<std::string>{name, name + " (2)"}));
    ASSERT_TRUE(GrabFrame(f));
    const char first = colour();
    f.dlg->Camera().ClearGraphs();
    ASSERT_EQ(f.Build(name + " (2)"), 0) << f.boxes.join("|").toStdString();
    ASSERT_TRUE(GrabFrame(f));
    const char second = colour();
    EXPECT_NE(first, '?');
    EXPECT_NE(second, '?');
    // Which twin is listed first is not fixed, so the case asks only that the two colours differ.
    EXPECT_NE(first, second);
}

} // namespace
