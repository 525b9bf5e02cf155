// Time from InitStillGraph to the first frame in the live view, against a
// bare GStreamer pipeline's time to its first preview buffer with the same
// virtual camera, decoding and preview scaling.
#include "BenchSupport.h"

#include "app/CVornetCamDlg.h"
#include "engine/StillCamera.h"
#include "platform/capture/CaptureInterfaces.h"
#include "platform/ui/PreviewWidget.h"
#include "platform/store/Profile.h"
#include "platform/ui/CDialogBase.h"
#include "app/CSetupDlg.h"
#include "TestCam.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// One virtual camera as both benchmarks use it: device and size go into the dialog's settings,
// while device, caps and decode are spliced into the bare pipeline's description.
struct Camera {
    const char* device;
    const char* size;
    const char* caps; // what the program pins for this camera
    // A pipeline fragment that brings its own leading "!". An empty string therefore drops the
    // stage, and raw YUY2 goes straight from the caps to the queue.
    const char* decode;
};
constexpr Camera kMjpeg{"Virtual Camera 1", "1280 x 720", "image/jpeg,width=1280,height=720,framerate=30/1", "! jpegdec"};
constexpr Camera kYuy2{"Virtual Camera 3", "", "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1", ""};

void StartCameras()
{
    // The static runs this once, however many benchmarks call the function. The capture system has
    // to be fetched before the cameras are registered with GStreamer.
    static const bool registered = [] {
        platform::GetCaptureSystem(); // initialises GStreamer
        return testcam::Register();
    }();
    if (!registered) {
        std::fprintf(stderr, "capture_startup: cannot register the virtual cameras\n");
        std::exit(1);
    }
}

// Builds no graph, so that creating the dialog starts no camera.
class NoCaptureSystem : public platform::CaptureSystem {
public:
    platform::HRESULT CreateDeviceEnumerator(std::shared_ptr<platform::DeviceEnumerator>*) override { return platform::E_FAIL; }
    platform::HRESULT CreateFilterGraph(std::shared_ptr<platform::CaptureGraph>*) override { return platform::E_FAIL; }
    platform::HRESULT CreateSampleGrabber(std::shared_ptr<platform::FrameGrabber>*) override { return platform::E_FAIL; }
};

// The main dialog offscreen on a temporary settings home, boxes swallowed.
class Dialog {
public:
    // The settings home and registry key are set before the dialog is constructed, so that it
    // works on the temporary directory rather than the user's own settings.
    Dialog()
    {
        setenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit().constData(), 1);
        platform::SetRegistryKey("Vornet Technologies", "");
        // The dialog's own start-up fails on purpose, quietly.
        platform::SetMessageBoxHook([](const QString&, const QString&) {});
        // The stub is installed only while the dialog is created. It is withdrawn before a
        // benchmark calls InitStillGraph, which needs a graph that delivers frames.
        platform::SetCaptureSystem(std::make_shared<NoCaptureSystem>());
        dlg = std::make_unique<CVornetCamDlg>();
        dlg->Create();
        dlg->Camera().StopCountdown();
        platform::SetCaptureSystem(nullptr);
        // From here on a box's text goes to standard error, so a failure during the measurement is
        // visible without anything waiting for a click.
        platform::SetMessageBoxHook([](const QString& text, const QString&) {
            std::fprintf(stderr, "capture_startup: %s\n", text.toLocal8Bit().constData());
        });
    }
    ~Dialog()
    {
        dlg->Camera().ClearGraphs();
        dlg->DestroyWindow();
        // Members are destroyed in reverse order, which would remove m_home before dlg. Resetting
        // dlg here keeps the settings directory in place until the dialog is gone.
        dlg.reset();
        platform::SetMessageBoxHook({});
    }

    std::unique_ptr<CVornetCamDlg> dlg;

private:
    QTemporaryDir m_home;
};

// Runs the event loop until `done` or 10 s have passed.
template <typename Done>
bool WaitFor(Done done)
{
    QDeadlineTimer deadline(10000);
    QTimer tick; // bounds each wait
    tick.start(20);
    // The condition is tested before the deadline, so one that already holds returns true without
    // running the event loop.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // This blocks until an event arrives. The 20 ms timer supplies one, so the condition and
        // the deadline are looked at again even when nothing else happens.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Times each iteration by hand, from the call of InitStillGraph until the preview widget has
// counted a frame. ClearGraphs runs after the time is taken, so tearing the graph down is not
// measured but still happens before the next start.
void BM_InitStillGraphToFirstFrame(benchmark::State& state, Camera camera)
{
    StartCameras();
    Dialog d;
    d.dlg->m_pSettings->working.device = camera.device;
    d.dlg->m_pSettings->working.size = camera.size;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!d.dlg->Camera().InitStillGraph()) {
            state.SkipWithError("InitStillGraph failed");
            break;
        }
        auto* preview = d.dlg->GetDlgItem(res::IDC_VIDEO_PANE)->findChild<platform::PreviewWidget*>();
        if (!preview || !WaitFor([&] { return preview->FrameCount() > 0; })) {
            state.SkipWithError("no preview frame");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        d.dlg->Camera().ClearGraphs();
    }
}

// Shared between the pipeline's streaming thread, which sets got, and the benchmark's thread,
// which waits for it; lock guards got.
struct FirstSample {
    GMutex lock;
    GCond arrived;
    bool got = false;
};

// Runs on a streaming thread. Setting got under the lock means the waiter cannot miss the signal
// between testing the flag and going to sleep. Later frames merely set it again.
GstFlowReturn OnSample(GstAppSink* sink, gpointer data)
{
    auto* first = static_cast<FirstSample*>(data);
    if (GstSample* sample = gst_app_sink_pull_sample(sink))
        gst_sample_unref(sample);
    g_mutex_lock(&first->lock);
    first->got = true;
    g_cond_signal(&first->arrived);
    g_mutex_unlock(&first->lock);
    return GST_FLOW_OK;
}

void BM_PipelineToFirstBuffer(benchmark::State& state, Camera camera)
{
    StartCameras();
    // The leaky queue holds one buffer and drops the older one when full; the zeros switch off its
    // byte and time limits. With sync=false the sink hands over a frame at once instead of waiting
    // for its timestamp.
    const std::string description = std::string("testcamsrc camera-name=\"") + camera.device + "\" ! " + camera.caps + " " +
        camera.decode + " ! queue leaky=2 max-size-buffers=1 max-size-bytes=0 max-size-time=0 "
        "! videoscale ! videoconvert ! video/x-raw,format=BGRx,width=240,height=197 "
        "! appsink name=sink drop=true max-buffers=1 sync=false";
    for (auto _ : state) {
        FirstSample first;
        g_mutex_init(&first.lock);
        g_cond_init(&first.arrived);
        const auto start = Clock::now();
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
        if (!pipeline) {
            state.SkipWithError(error ? error->message : "gst_parse_launch failed");
            g_clear_error(&error);
            break;
        }
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = OnSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &first, nullptr);
        gst_object_unref(sink);
        // The callback is installed before the pipeline starts, so the first buffer cannot slip
        // past it.
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        g_mutex_lock(&first.lock);
        // An absolute time, so spurious wake-ups do not extend the 10 s. The wait returns false
        // once it has passed, which ends the loop with got still false.
        const gint64 until = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
        while (!first.got && g_cond_wait_until(&first.arrived, &first.lock, until)) {
        }
        const bool got = first.got;
        g_mutex_unlock(&first.lock);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // Stopping the pipeline ends its streaming threads. Only then may the condition and mutex
        // be cleared, because OnSample uses them through a pointer to this iteration's local
        // variable.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        g_cond_clear(&first.arrived);
        g_mutex_clear(&first.lock);
        if (!got) {
            state.SkipWithError("no buffer");
            break;
        }
    }
}

BENCHMARK_CAPTURE(BM_InitStillGraphToFirstFrame, mjpeg_720p, kMjpeg)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PipelineToFirstBuffer, mjpeg_720p, kMjpeg)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InitStillGraphToFirstFrame, yuy2_720p, kYuy2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PipelineToFirstBuffer, yuy2_720p, kYuy2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Initialised before main, so the ratios are known when the summary is printed. The names must
// match Google Benchmark's own, for example "BM_PipelineToFirstBuffer/yuy2_720p/manual_time",
// where UseManualTime adds the last part; a name that matches no run gets no summary line.
const bool kRatios = [] {
    for (const char* camera : {"mjpeg_720p", "yuy2_720p"})
        bench::AddRatio(std::string("capture_startup_") + camera,
                        std::string("BM_InitStillGraphToFirstFrame/") + camera + "/manual_time",
                        std::string("BM_PipelineToFirstBuffer/") + camera + "/manual_time", 1.5);
    return true;
}();

} // namespace
