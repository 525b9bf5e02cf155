// Sources as bins of their own kind, plugged in through a source factory:
// a bin whose pad appears only once it plays, and a stream that ends.
#include "CaptureTestSupport.h"

#include "app/CSetupDlg.h"
#include "engine/CSampleGrabberCB.h"
#include "platform/capture/GstCameraSource.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <string>

using namespace platform;

namespace {

// A camera whose frames come out of a decoder: a JPEG stream of a solid
// red picture, 320 × 240, decoded by decodebin. The bin's "src" pad is
// added only once decodebin has seen the stream; `frames` > 0 ends the
// stream after that many.
class DecodedCamera : public GstCameraSource {
public:
    DecodedCamera(CameraInfo info, int frames) : m_info(std::move(info))
    {
        m_bin = gsthandle::ElementPtr(gst_bin_new(nullptr));
        gst_object_ref_sink(m_bin.get());
        GstElement* source = gst_element_factory_make("videotestsrc", nullptr);
        GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
        GstElement* encode = gst_element_factory_make("jpegenc", nullptr);
        GstElement* decode = gst_element_factory_make("decodebin", nullptr);
        g_object_set(source, "is-live", TRUE, "num-buffers", frames > 0 ? frames : -1, nullptr);
        gst_util_set_object_arg(G_OBJECT(source), "pattern", "red");
        gsthandle::CapsPtr format(gst_caps_from_string("video/x-raw,format=I420,width=320,height=240,framerate=15/1"));
        g_object_set(caps, "caps", format.get(), nullptr);
        gst_bin_add_many(GST_BIN(m_bin.get()), source, caps, encode, decode, nullptr);
        gst_element_link_many(source, caps, encode, decode, nullptr);
        g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer bin) {
            GstPad* ghost = gst_ghost_pad_new("src", pad);
            gst_pad_set_active(ghost, TRUE);
            gst_element_add_pad(GST_ELEMENT(bin), ghost);
        }), m_bin.get());
    }
    const CameraInfo& Info() const override { return m_info; }
    bool Formats(std::vector<VideoFormat>* formats) override
    {
        formats->clear();
        return true;
    }
    bool FormatsBeforePlaying() override { return false; }
    void SetContinuous(bool continuous) override { m_continuous = continuous ? 1 : 0; }
    void WantFrame() override { ++m_wanted; }
    GstElement* Bin() override { return m_bin.get(); }

    int m_continuous = -1;
    int m_wanted = 0;

private:
    CameraInfo m_info;
    gsthandle::ElementPtr m_bin;
};

// GStreamer's system with one camera of another kind listed first: the
// session and the source factory are GStreamer's own.
class OneCameraOfItsOwn : public CaptureSystem {
public:
    OneCameraOfItsOwn() : m_gst(MakeGstCaptureSystem())
    {
        m_camera.id = "decoded:1";
        m_camera.name = "Decoded Camera";
        m_camera.kind = CameraKind::Network;
    }
    bool ListCameras(std::vector<CameraInfo>* cameras) override
    {
        *cameras = {m_camera};
        return true;
    }
    std::shared_ptr<CameraSource> OpenCamera(const CameraInfo& camera) override { return m_gst->OpenCamera(camera); }
    std::shared_ptr<CaptureSession> CreateSession() override { return m_gst->CreateSession(); }

private:
    std::shared_ptr<CaptureSystem> m_gst;
    CameraInfo m_camera;
};

class LateSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSourceFactory(CameraKind::Network, [this](const CameraInfo& camera) {
            m_opened = std::make_shared<DecodedCamera>(camera, m_frames);
            return m_opened;
        });
    }
    void TearDown() override { SetSourceFactory(CameraKind::Network, nullptr); }

    int m_frames = 0;
    std::shared_ptr<DecodedCamera> m_opened;
};

TEST_F(LateSource, ABinWhosePadAppearsOncePlayingIsGrabbed)
{
    CaptureFixture f(std::make_shared<OneCameraOfItsOwn>());
    ASSERT_EQ(f.Build("Decoded Camera"), 0) << f.boxes.join("|").toStdString();
    ASSERT_TRUE(m_opened);
    EXPECT_EQ(m_opened->m_continuous, 1) << "the window shows the live view";
    StillCamera& camera = f.dlg->Camera();
    // Its size is what it sends; there is no list to choose from.
    EXPECT_EQ(camera.grabberCB.Width, 320);
    EXPECT_EQ(camera.grabberCB.Height, 240);
    EXPECT_TRUE(f.dlg->m_pSettings->m_sizeList.empty());
    EXPECT_TRUE(camera.OldStyleDevice());

    // The grab cycle tells the source a grab is near before it arms one.
    const int wanted = m_opened->m_wanted;
    CSampleGrabberCB& grabber = camera.grabberCB;
    camera.SetKeepLastGrab(true);
    camera.GrabNow();
    EXPECT_GT(m_opened->m_wanted, wanted);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        std::lock_guard<std::recursive_mutex> lock(grabber.cbLock);
        return grabber.cb.pBuffer != nullptr;
    }, 5000));
    std::lock_guard<std::recursive_mutex> lock(grabber.cbLock);
    ASSERT_EQ(grabber.cb.bufferSize, FrameStride(320) * 240);
    // The middle of the picture, in BGR: red, through a JPEG round trip.
    const uint8_t* pixel = grabber.cb.pBuffer.get() + 120 * FrameStride(320) + 160 * 3;
    EXPECT_GT(pixel[2], 200);
    EXPECT_LT(pixel[1], 60);
    EXPECT_LT(pixel[0], 60);
}

// A stream that ends (a camera server that went away) is a failure at once,
// not after the seconds a silent camera is given.
TEST_F(LateSource, TheStreamsEndStartsRecoveryAtOnce)
{
    m_frames = 20; // a little over a second
    CaptureFixture f(std::make_shared<OneCameraOfItsOwn>());
    ASSERT_EQ(f.Build("Decoded Camera"), 0) << f.boxes.join("|").toStdString();
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.dlg->Camera().Graph(); }, 10000));
    EXPECT_LT(sinceStart.elapsed(), 4000) << "before the 5 s watchdog";
    EXPECT_EQ(f.LogLines().filter(" Capture "), QStringList{"ERROR : Capture stopped (the camera's stream ended)"});
    EXPECT_TRUE(f.dlg->Camera().m_bCaptureLost);

    // The next grab rebuilds it, as it does a camera that failed.
    f.dlg->OnSnap();
    EXPECT_NE(f.dlg->Camera().Graph(), nullptr);
    const QStringList lines = f.LogLines().filter(" Capture ");
    ASSERT_GE(lines.size(), 2) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines[1].endsWith(" : Capture restarted")) << lines.join("\n").toStdString();
}

} // namespace
