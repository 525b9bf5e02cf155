// The capture graph on real GStreamer pipelines with the virtual cameras.
#include "CaptureTestSupport.h"

#include "engine/CSampleGrabberCB.h"
#include "capture/CameraControls.h"
#include "platform/store/Profile.h"
#include "platform/capture/CaptureInterfaces.h"
#include "platform/ui/PreviewWidget.h"
#include "app/CSetupDlg.h"
#include "TestCam.h"

#include <QFile>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

using testcam::Camera;
using testcam::Format;

namespace {

class RealCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        platform::SetCaptureSystem(nullptr);
        platform::GetCaptureSystem(); // starts GStreamer
        ASSERT_TRUE(testcam::Register());
    }
    void SetUp() override { platform::SetCaptureSystem(nullptr); }

    static Camera Cam(const std::string& name, std::vector<testcam::Mode> modes)
    {
        Camera c;
        c.name = name;
        c.modes = std::move(modes);
        return c;
    }

    // Receives the frame-taken event in place of the camera, so the frame
    // stays in the record.
    struct FrameSink : QObject {
        bool posted = false;
        bool event(QEvent*) override { return posted = true; }
    };

    // Arms a grab and waits for BufferCB's event; the frame is then in the record.
    static bool GrabFrame(CaptureFixture& f, void (*arm)(CSampleGrabberCB&) = [](CSampleGrabberCB& g) {
        g.bGrabArmed.store(true);
    })
    {
        CSampleGrabberCB& grabber = f.dlg->Camera().grabberCB;
        FrameSink sink;
        QObject* old = grabber.SetNotifyTarget(&sink);
        grabber.ClearCaptureInfo();
        arm(grabber);
        const bool got = QTest::qWaitFor([&] { return sink.posted; }, 5000);
        grabber.SetNotifyTarget(old);
        std::lock_guard<std::recursive_mutex> lock(grabber.cbLock);
        return got && grabber.cb.pBuffer;
    }

    static platform::PreviewWidget* Preview(CVornetCamDlg& dlg)
    {
        return dlg.GetDlgItem(res::IDC_VIDEO_PANE)->findChild<platform::PreviewWidget*>();
    }

    static bool FramesFlow(CVornetCamDlg& dlg)
    {
        platform::PreviewWidget* preview = Preview(dlg);
        if (!preview)
            return false;
        const int before = preview->FrameCount();
        return QTest::qWaitFor([&] { return preview->FrameCount() >= before + 3; }, 3000);
    }
};

using Sizes = std::vector<std::string>;

TEST_F(RealCapture, SizeListAndChosenFormat)
{
    const Camera three = Cam("Three Sizes", {{Format::BGR, 640, 480}, {Format::BGR, 160, 120}, {Format::BGR, 320, 240}});
    const Camera yuyOnly = Cam("YUY2 Only", {{Format::YUY2, 352, 288}, {Format::YUY2, 640, 480}});
    const Camera twice = Cam("Twice", {{Format::BGR, 640, 480}, {Format::BGR, 320, 240, 15}, {Format::BGR, 320, 240, 30}});
    struct Row {
        const char* what;
        Camera camera;
        std::string size;
        Sizes list;
        long width, height;
    } rows[] = {
        {"no size set: first qualifying", three, "", {"160 x 120", "320 x 240", "640 x 480"}, 640, 480},
        {"size set", three, "320 x 240", {"160 x 120", "320 x 240", "640 x 480"}, 320, 240},
        {"size not offered", three, "800 x 600", {"160 x 120", "320 x 240", "640 x 480"}, 640, 480},
        {"size offered twice", twice, "320 x 240", {"320 x 240", "320 x 240", "640 x 480"}, 320, 240},
        {"YUY2 only: converted", yuyOnly, "640 x 480", {"352 x 288", "640 x 480"}, 640, 480},
        {"MJPEG", testcam::DefaultCameras()[0], "1280 x 720",
         {"160 x 120", "320 x 240", "640 x 480", "1280 x 720", "1920 x 1080"}, 1280, 720},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testcam::SetCameras({row.camera});
        CaptureFixture f;
        ASSERT_EQ(f.Build(row.camera.name, row.size), 0) << f.boxes.join("|").toStdString();
        EXPECT_EQ(f.dlg->m_pSettings->m_sizeList, row.list);
        EXPECT_EQ(f.dlg->Camera().grabberCB.Width, row.width);
        EXPECT_EQ(f.dlg->Camera().grabberCB.Height, row.height);
        EXPECT_FALSE(f.dlg->Camera().OldStyleDevice());
        EXPECT_NE(f.dlg->Camera().CaptureDevice(), nullptr);
        EXPECT_TRUE(f.boxes.isEmpty());
        ASSERT_TRUE(GrabFrame(f));
        EXPECT_EQ(f.dlg->Camera().grabberCB.cb.bufferSize, FrameStride(row.width) * row.height);
    }
}

// BufferCB gets 24-bit BGR, bottom-up, rows padded to 4 bytes, whatever the
// camera sends: the picture's top band is red, its bottom band blue.
TEST_F(RealCapture, FramesReachBufferCBBottomUpAndPadded)
{
    struct Row {
        Format format;
        int width, height;
    } rows[] = {{Format::BGR, 640, 480}, {Format::BGR, 162, 120}, {Format::YUY2, 162, 120},
                {Format::YUY2, 320, 240}, {Format::MJPEG, 1280, 720}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(row.format) << " " << row.width);
        Camera cam = Cam("Shape", {{row.format, row.width, row.height}});
        testcam::SetCameras({cam});
        CaptureFixture f;
        // Only 24-bit formats qualify; others connect through the converter.
        ASSERT_EQ(f.Build(), 0);
        ASSERT_EQ(f.dlg->Camera().grabberCB.Width, row.width);
        ASSERT_TRUE(GrabFrame(f));
        const long stride = FrameStride(row.width);
        ASSERT_EQ(f.dlg->Camera().grabberCB.cb.bufferSize, stride * row.height);
        if (row.width == 162) {
            EXPECT_EQ(stride, 488);
        }
        auto near = [](const uint8_t* px, int b, int g, int r) {
            return std::abs(px[0] - b) < 40 && std::abs(px[1] - g) < 40 && std::abs(px[2] - r) < 40;
        };
        const uint8_t* bottomRow = f.dlg->Camera().grabberCB.cb.pBuffer.get();
        const uint8_t* topRow = f.dlg->Camera().grabberCB.cb.pBuffer.get() + stride * (row.height - 1);
        for (int x : {0, row.width / 2, row.width - 1}) {
            const uint8_t* t = topRow + x * 3;
            const uint8_t* b = bottomRow + x * 3;
            EXPECT_TRUE(near(t, 0, 0, 255)) << "top row, x " << x << ": " << +t[0] << "," << +t[1] << "," << +t[2];
            EXPECT_TRUE(near(b, 255, 0, 0)) << "bottom row, x " << x << ": " << +b[0] << "," << +b[1] << "," << +b[2];
        }
    }
}

TEST_F(RealCapture, PreviewFillsTheVideoPane)
{
    // MJPEG reaches the sink scaled by GStreamer, YUY2 unscaled for the sink's own code.
    const struct {
        const char* camera;
        const char* size;
        int width;
    } cases[] = {{"Virtual Camera 1", "1920 x 1080", 1920}, {"Virtual Camera 2", "", 640}};
    for (const auto& c : cases) {
        testcam::SetCameras(testcam::DefaultCameras());
        CaptureFixture f;
        ASSERT_EQ(f.Build(c.camera, c.size), 0) << c.camera;
        platform::PreviewWidget* preview = Preview(*f.dlg);
        ASSERT_NE(preview, nullptr);
        ASSERT_TRUE(FramesFlow(*f.dlg)) << c.camera;
        const QSize pane = f.dlg->GetDlgItem(res::IDC_VIDEO_PANE)->size();
        EXPECT_EQ(preview->geometry(), QRect(QPoint(0, 0), pane));
        const QImage frame = preview->Frame();
        EXPECT_EQ(frame.size(), pane) << c.camera;
        // The test picture, not a flat fill.
        int colours = 0;
        QRgb last = 0;
        for (int x = 0; x < frame.width(); x += 4)
            if (QRgb px = frame.pixel(x, frame.height() / 2); px != last)
                ++colours, last = px;
        EXPECT_GT(colours, 4) << c.camera;
        // The pane's images are reused: no image is allocated per frame.
        std::set<const uchar*> buffers;
        for (int seen = preview->FrameCount(), n = 0; n < 20; ++n) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return preview->FrameCount() > seen; }, 3000)) << c.camera;
            seen = preview->FrameCount();
            buffers.insert(preview->Frame().constBits());
        }
        EXPECT_LE(buffers.size(), 3u) << c.camera;
        // Still full size for the grab: the pane's size never reaches the camera.
        EXPECT_EQ(f.dlg->Camera().grabberCB.Width, c.width);

        f.dlg->Camera().ClearGraphs();
        EXPECT_FALSE(preview->isVisible()) << "no live view without a graph";
        EXPECT_EQ(f.dlg->Camera().CaptureDevice(), nullptr);
    }
}

TEST_F(RealCapture, PauseResumeAndTearDown)
{
    testcam::SetCameras({Cam("Pausing", {{Format::BGR, 320, 240}})});
    CaptureFixture f;
    Settings& setup = *f.dlg->m_pSettings;

    // Tear-down flag clear: the same graph pauses and runs on, without a new search.
    setup.applied.workaroundPause = 0;
    ASSERT_EQ(f.Build(), 0);
    auto graph = f.dlg->Camera().Graph();
    setup.m_deviceList = {"marker"};
    f.dlg->Camera().PauseGraphs(1);
    EXPECT_EQ(f.dlg->Camera().Graph(), graph);
    f.dlg->Camera().PauseGraphs(0);
    EXPECT_EQ(f.dlg->Camera().Graph(), graph);
    EXPECT_TRUE(FramesFlow(*f.dlg));
    EXPECT_EQ(setup.m_deviceList, Sizes{"marker"});

    // Tear-down flag set: pausing releases the graph, resuming builds it once.
    setup.applied.workaroundPause = 1;
    f.dlg->Camera().PauseGraphs(1);
    EXPECT_EQ(f.dlg->Camera().Graph(), nullptr);
    EXPECT_EQ(f.dlg->Camera().CaptureDevice(), nullptr);
    f.dlg->Camera().PauseGraphs(0);
    ASSERT_NE(f.dlg->Camera().Graph(), nullptr);
    EXPECT_EQ(setup.m_deviceList, Sizes{"Pausing"});
    graph = f.dlg->Camera().Graph();
    f.dlg->Camera().PauseGraphs(0);
    EXPECT_EQ(f.dlg->Camera().Graph(), graph);
    EXPECT_TRUE(FramesFlow(*f.dlg));

    // No graph and the flag clear: a resume does nothing and shows nothing.
    f.dlg->Camera().ClearGraphs();
    setup.applied.workaroundPause = 0;
    f.dlg->Camera().PauseGraphs(0);
    EXPECT_EQ(f.dlg->Camera().Graph(), nullptr);
    EXPECT_TRUE(f.boxes.isEmpty());
}

TEST_F(RealCapture, CameraFailingMidStreamIsLoggedAndRebuilt)
{
    Camera cam = Cam("Flaky", {{Format::BGR, 320, 240}});
    cam.failAfterFrames = 10;
    cam.failingStarts = 2; // the first recovery attempt fails too
    testcam::SetCameras({cam});
    CaptureFixture f;
    // The grabs armed by OnSnap are delivered and log lines of their own.
    auto CaptureLines = [](const CaptureFixture& fx) { return fx.LogLines().filter(" Capture "); };
    ASSERT_EQ(f.Build(), 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.dlg->Camera().Graph(); }, 5000));
    EXPECT_EQ(CaptureLines(f), QStringList{"ERROR : Capture stopped (Flaky stopped delivering frames; camera: the virtual camera was unplugged)"});
    EXPECT_TRUE(f.dlg->Camera().m_bCaptureLost);

    // The next grab rebuilds; this one fails again mid-stream and is logged once more.
    f.dlg->OnSnap();
    ASSERT_TRUE(QTest::qWaitFor([&] { return CaptureLines(f).size() == 3; }, 5000)) << CaptureLines(f).join("|").toStdString();
    EXPECT_TRUE(CaptureLines(f)[1].endsWith(" : Capture restarted"));
    EXPECT_EQ(CaptureLines(f)[2], "ERROR : Capture stopped (Flaky stopped delivering frames; camera: the virtual camera was unplugged)");

    f.dlg->OnSnap();
    ASSERT_NE(f.dlg->Camera().Graph(), nullptr);
    EXPECT_TRUE(FramesFlow(*f.dlg));
    EXPECT_TRUE(f.dlg->Camera().Graph() != nullptr);
    EXPECT_EQ(CaptureLines(f).size(), 4);
    EXPECT_TRUE(CaptureLines(f)[3].endsWith(" : Capture restarted"));
    EXPECT_TRUE(f.boxes.isEmpty());
    f.dlg->Camera().grabberCB.bGrabArmed.store(false);
}

TEST_F(RealCapture, CameraThatFailsToStart)
{
    Camera cam = Cam("Broken", {{Format::BGR, 320, 240}});
    cam.failStart = true;
    testcam::SetCameras({cam});
    CaptureFixture f;
    EXPECT_LT(f.Build(), 0);
    EXPECT_EQ(f.boxes, QStringList{"Could not run graph"});
    EXPECT_EQ(f.dlg->Camera().CaptureDevice(), nullptr);
    EXPECT_FALSE(f.dlg->GetDlgItem(res::IDC_GRAB_AND_UPLOAD)->isEnabled());
}

TEST_F(RealCapture, TwinsAndTheRememberedCamera)
{
    Camera left = Cam("Twin", {{Format::BGR, 640, 480}});
    left.port = "usb-1";
    Camera right = Cam("Twin", {{Format::BGR, 320, 240}});
    right.port = "usb-2";
    testcam::SetCameras({right, Cam("Other", {{Format::BGR, 160, 120}}), left});
    CaptureFixture f;
    Settings& setup = *f.dlg->m_pSettings;

    // Numbered by port, listed in the order found.
    ASSERT_EQ(f.Build("Twin (2)"), 0);
    EXPECT_EQ(setup.m_deviceList, (Sizes{"Twin (2)", "Other", "Twin"}));
    EXPECT_EQ(f.dlg->Camera().grabberCB.Width, 320);
    EXPECT_EQ(setup.working.deviceId, "testcam:Twin@usb-2");

    // Its twin unplugged, the camera is "Twin" now: the remembered id finds it.
    f.dlg->Camera().ClearGraphs();
    testcam::SetCameras({right, Cam("Other", {{Format::BGR, 160, 120}})});
    ASSERT_TRUE(f.dlg->Camera().InitStillGraph());
    EXPECT_EQ(setup.m_deviceList, (Sizes{"Twin", "Other"}));
    EXPECT_EQ(f.dlg->Camera().grabberCB.Width, 320);
    EXPECT_EQ(setup.working.deviceId, "testcam:Twin@usb-2") << "kept with its place";

    // Both back, listed the other way round: still the one on usb-2.
    f.dlg->Camera().ClearGraphs();
    setup.working.device.clear();
    testcam::SetCameras({left, Cam("Other", {{Format::BGR, 160, 120}}), right});
    ASSERT_TRUE(f.dlg->Camera().InitStillGraph());
    EXPECT_EQ(setup.m_deviceList, (Sizes{"Twin", "Other", "Twin (2)"}));
    EXPECT_EQ(f.dlg->Camera().grabberCB.Width, 320);
    testcam::SetCameras({right, Cam("Other", {{Format::BGR, 160, 120}})});

    // Another camera chosen by name in Setup wins over the remembered id.
    f.dlg->Camera().ClearGraphs();
    setup.working.device = "Other";
    ASSERT_TRUE(f.dlg->Camera().InitStillGraph());
    EXPECT_EQ(f.dlg->Camera().grabberCB.Width, 160);
    EXPECT_EQ(setup.working.deviceId, "testcam:Other");

    // No setting: the first listed; a name matched exactly or not at all.
    f.dlg->Camera().ClearGraphs();
    ASSERT_EQ(f.Build(""), 0);
    EXPECT_EQ(f.dlg->Camera().grabberCB.Width, 320);
    f.dlg->Camera().ClearGraphs();
    EXPECT_LT(f.Build("twin"), 0);
    EXPECT_EQ(f.boxes, QStringList{"The camera \"twin\" is not connected."});
}

// A webcam's first frames are dark; grabs wait for the settle time, and a
// grab never takes a frame from before it was armed.
TEST_F(RealCapture, WarmUpFramesAreNotGrabbed)
{
    Camera cam = Cam("Warming", {{Format::YUY2, 320, 240}});
    cam.darkFrames = 10;
    cam.counter = true;
    testcam::SetCameras({cam});
    auto redTop = [](CaptureFixture& f) {
        const long stride = FrameStride(320);
        const uint8_t* top = f.dlg->Camera().grabberCB.cb.pBuffer.get() + stride * (240 - 1);
        return top[2] > 200 && top[0] < 60;
    };
    auto counter = [](CaptureFixture& f) { return testcam::ReadCounter(f.dlg->Camera().grabberCB.cb.pBuffer.get(), 320, 240, FrameStride(320)); };
    for (int settleMs : {0, 1000}) {
        SCOPED_TRACE(settleMs);
        CaptureFixture f;
        f.dlg->m_pSettings->applied.settleMs = settleMs;
        ASSERT_EQ(f.Build(), 0);
        ASSERT_TRUE(GrabFrame(f, [](CSampleGrabberCB& g) { g.ArmGrab(); }));
        if (settleMs == 0) {
            EXPECT_FALSE(redTop(f)) << "without a settle time the first frames are taken, dark";
            continue;
        }
        EXPECT_TRUE(redTop(f));
        const int first = counter(f);
        EXPECT_GE(first, 25); // a second at 30 frames/s, less the start's own wait
        // A frame made before the arming is not taken, however it is handed over.
        QTest::qWait(300);
        ASSERT_TRUE(GrabFrame(f, [](CSampleGrabberCB& g) { g.ArmGrab(); }));
        EXPECT_GE(counter(f), first + 6);
    }
}

// A camera unplugged while it runs delivers nothing and says nothing.
TEST_F(RealCapture, SilentCameraIsLostAndComesBack)
{
    TempDir dir;
    Camera cam = Cam("Pluggable", {{Format::BGR, 320, 240}});
    cam.presenceFile = dir.file("plugged");
    auto plug = [&](bool in) {
        if (in)
            QFile(QString::fromStdString(cam.presenceFile)).open(QIODevice::WriteOnly);
        else
            QFile::remove(QString::fromStdString(cam.presenceFile));
    };
    plug(true);
    testcam::SetCameras({cam});
    CaptureFixture f;
    auto CaptureLines = [&] { return f.LogLines().filter(" Capture "); };
    ASSERT_EQ(f.Build(), 0);
    plug(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !CaptureLines().isEmpty(); }, 30000));
    EXPECT_EQ(CaptureLines(), QStringList{"ERROR : Capture stopped (no frame from the camera for 5 s)"});
    f.dlg->OnSnap(); // still away: quiet
    EXPECT_EQ(CaptureLines().size(), 1);
    plug(true);
    f.dlg->OnSnap();
    ASSERT_EQ(CaptureLines().size(), 2);
    EXPECT_TRUE(CaptureLines()[1].endsWith(" : Capture restarted"));
    EXPECT_TRUE(FramesFlow(*f.dlg));
    f.dlg->Camera().grabberCB.bGrabArmed.store(false);
    EXPECT_TRUE(f.boxes.isEmpty());
}

// Minimised, a camera paused (or closed) between grabs is woken the settle
// time ahead of the grab.
TEST_F(RealCapture, MinimisedCameraWokenAheadOfTheGrab)
{
    testcam::SetCameras({Cam("Sleepy", {{Format::BGR, 320, 240}})});
    for (int tearDown : {0, 1}) {
        SCOPED_TRACE(tearDown);
        CaptureFixture f;
        Settings& setup = *f.dlg->m_pSettings;
        setup.applied.settleMs = 2000;
        setup.applied.workaroundPause = tearDown;
        ASSERT_EQ(f.Build(), 0);
        f.dlg->Camera().m_bUnattended = true;
        f.dlg->Camera().PauseGraphs(1);
        platform::PreviewWidget* preview = Preview(*f.dlg);
        const int before = preview ? preview->FrameCount() : 0;
        f.dlg->Camera().m_nCountdown = 4;
        f.dlg->Camera().Tick(); // 3
        EXPECT_EQ(f.dlg->Camera().Graph() != nullptr, !tearDown);
        EXPECT_FALSE(f.dlg->Camera().grabberCB.bGrabArmed.load());
        f.dlg->Camera().Tick(); // 2: woken
        ASSERT_NE(f.dlg->Camera().Graph(), nullptr);
        EXPECT_TRUE(FramesFlow(*f.dlg));
        if (!tearDown) {
            EXPECT_GT(Preview(*f.dlg)->FrameCount(), before);
        }
        EXPECT_FALSE(f.dlg->Camera().grabberCB.bGrabArmed.load());
        f.dlg->Camera().Tick(); // 1
        const int64_t armedBefore = f.dlg->Camera().grabberCB.nGrabArmedAt.load();
        f.dlg->Camera().Tick(); // 0: armed
        EXPECT_GT(f.dlg->Camera().grabberCB.nGrabArmedAt.load(), armedBefore);
        f.dlg->Camera().grabberCB.bGrabArmed.store(false);
        f.dlg->Camera().m_bUnattended = false;
    }
}

// The settings changed in "Adjust Camera..." come back at every build of the
// graph for that camera; a refused one is named once per build.
TEST_F(RealCapture, StoredCameraSettingsAppliedAtEveryBuild)
{
    struct Camera : platform::V4l2ControlSet {
        std::vector<platform::V4l2Control> controls;
        std::vector<std::pair<uint32_t, int32_t>> sets;
        std::vector<platform::V4l2Control> Controls() override { return controls; }
        bool SetControl(uint32_t id, int32_t value) override
        {
            sets.emplace_back(id, value);
            return id != 0x3; // the camera refuses this one
        }
        bool QueryFlags(platform::V4l2Control*) override { return true; }
        int LastErrno() const override { return EBUSY; }
    };
    auto camera = std::make_shared<Camera>();
    using T = platform::V4l2Control::Type;
    camera->controls = {{0x1, T::Integer, "Brightness", -64, 64, 1, 0, 0, false, false, {}},
                        {0x2, T::Menu, "Auto Exposure", 0, 3, 1, 3, 3, false, false, {}},
                        {0x3, T::Integer, "Exposure Time, Absolute", 3, 2047, 1, 250, 250, false, false, {}}};
    std::string opened;
    platform::SetV4l2ControlsOpener([&](const std::string& path) -> std::unique_ptr<platform::V4l2ControlSet> {
        opened = path;
        struct Handle : platform::V4l2ControlSet {
            std::shared_ptr<Camera> c;
            std::vector<platform::V4l2Control> Controls() override { return c->Controls(); }
            bool SetControl(uint32_t id, int32_t v) override { return c->SetControl(id, v); }
            bool QueryFlags(platform::V4l2Control* x) override { return c->QueryFlags(x); }
            int LastErrno() const override { return c->LastErrno(); }
        };
        auto h = std::make_unique<Handle>();
        h->c = camera;
        return h;
    });
    testcam::Camera cam = Cam("Served From V4L2", {{Format::BGR, 320, 240}});
    cam.v4l2Path = "/dev/video7";
    testcam::SetCameras({cam});
    CaptureFixture f;

    // Nothing stored: nothing written to the camera.
    ASSERT_EQ(f.Build(), 0);
    EXPECT_TRUE(camera->sets.empty());
    const std::string id = f.dlg->m_pSettings->working.deviceId;
    EXPECT_EQ(id, "v4l2:/dev/video7");

    // What the dialog stores: the changes, in the order made.
    StoredControls stored;
    RememberControl(stored, 0x3, 100);
    RememberControl(stored, 0x2, 1);
    RememberControl(stored, 0x3, 120);
    EXPECT_EQ(FormatStoredControls(stored), "0x2=1,0x3=120");
    EXPECT_EQ(ParseStoredControls("0x2=1,junk,0x3=120"), stored);
    platform::WriteProfileString(kCameraControlsSection, id, FormatStoredControls(stored));

    for (int build = 0; build < 2; ++build) {
        camera->sets.clear();
        f.dlg->m_lbLog->clear();
        f.dlg->Camera().ClearGraphs();
        ASSERT_TRUE(f.dlg->Camera().InitStillGraph());
        EXPECT_EQ(opened, "/dev/video7");
        EXPECT_EQ(camera->sets, (std::vector<std::pair<uint32_t, int32_t>>{{0x2, 1}, {0x3, 120}}));
        EXPECT_EQ(f.LogLines().filter("Camera setting"),
                  QStringList{"WARNING : Camera setting Exposure Time, Absolute not applied (Device or resource busy)"});
    }

    // The dialog's changes are noted; a button is an action, not a setting.
    camera->controls.push_back({0x4, T::Button, "Pan/Tilt Reset", 0, 0, 1, 0, 0, false, false, {}});
    RememberingControls remembering(*camera);
    remembering.SetControl(0x1, 5);
    remembering.SetControl(0x4, 1);
    remembering.SetControl(0x3, 9); // refused: not noted
    EXPECT_EQ(remembering.Changes(), (StoredControls{{0x1, 5}}));
    platform::SetV4l2ControlsOpener(nullptr);
}

TEST_F(RealCapture, AdjustCameraWithoutSettingsPages)
{
    testcam::SetCameras(testcam::DefaultCameras());
    CaptureFixture f;
    f.dlg->OnAdjustcamera();
    EXPECT_EQ(f.boxes, QStringList{"No Capture Filter!"});
    f.boxes.clear();
    ASSERT_EQ(f.Build(), 0);
    f.dlg->OnAdjustcamera(); // a virtual camera has no V4L2 node: nothing to show
    EXPECT_EQ(f.boxes, QStringList{"This camera has no settings that can be adjusted here."});
    EXPECT_TRUE(FramesFlow(*f.dlg));
}

} // namespace
