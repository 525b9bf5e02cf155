// One grab at 1920x1080 from an MJPEG camera, as the program does it: the
// frame decoded whole and handed over, then brightened, captioned with the
// date, shown in the grab pane and saved at quality 90 with an archive copy.
// The baseline is a long-running GStreamer pipeline doing the same for each
// frame pushed into it: decode, caption, encode at quality 90, write the
// file. Both are measured in CPU time of the whole process, so that the
// pipeline's streaming threads count.
#include "BenchSupport.h"

#include "engine/StillCamera.h"
#include "app/CVornetCamDlg.h"
#include "platform/capture/CaptureInterfaces.h"
#include "platform/capture/JpegFrameDecoder.h"
#include "platform/store/Profile.h"
#include "platform/ui/CDialogBase.h"
#include "app/CSetupDlg.h"
#include "TestCam.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr const char* kCaption = "Front door";

// A camera's MJPEG frame: smooth gradients with some noise.
const std::vector<uint8_t>& CameraJpeg()
{
    // Encoded once, so both benchmarks decode identical bytes and the encoding falls outside their
    // timed loops. The vector lives until exit, which BM_GstPipeline relies on when it wraps the
    // memory without copying.
    static const std::vector<uint8_t> jpeg = [] {
        std::vector<uint8_t> bgr(static_cast<size_t>(kWidth) * 3 * kHeight);
        std::mt19937 rng(7);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &bgr[(static_cast<size_t>(y) * kWidth + x) * 3];
                // The sums stay within a byte: at x = 1919 the gradient is 1919 * 200 / 1920 =
                // 199, and the noise adds at most 15, giving 214. The third channel peaks at 99 +
                // 15 = 114.
                p[0] = static_cast<uint8_t>(x * 200 / kWidth + rng() % 16);
                p[1] = static_cast<uint8_t>(y * 200 / kHeight + rng() % 16);
                p[2] = static_cast<uint8_t>((x + y) * 100 / (kWidth + kHeight) + rng() % 16);
            }
        std::vector<uint8_t> out;
        testcam::EncodeJpeg(bgr.data(), kWidth, kHeight, out);
        return out;
    }();
    return jpeg;
}

// Shared by both benchmarks, which write different files in it, and removed when the program
// exits.
QTemporaryDir& Dir()
{
    static QTemporaryDir dir;
    return dir;
}

// Builds no graph: the frames come from the benchmark.
class NoCaptureSystem : public platform::CaptureSystem {
public:
    platform::HRESULT CreateDeviceEnumerator(std::shared_ptr<platform::DeviceEnumerator>*) override { return platform::E_FAIL; }
    platform::HRESULT CreateFilterGraph(std::shared_ptr<platform::CaptureGraph>*) override { return platform::E_FAIL; }
    platform::HRESULT CreateSampleGrabber(std::shared_ptr<platform::FrameGrabber>*) override { return platform::E_FAIL; }
};

// Plays all three threads' parts in turn on the benchmark's thread: decode and hand over a frame,
// process it, then wait for the save. The dialog is real but has no camera graph, so the frame
// size and the settings are filled in by hand before the loop.
void BM_Grab(benchmark::State& state)
{
    qputenv("XDG_CONFIG_HOME", Dir().filePath("config").toUtf8());
    platform::SetRegistryKey("Vornet Technologies", "bench-grab");
    platform::SetMessageBoxHook([](const QString&, const QString&) {});
    platform::SetCaptureSystem(std::make_shared<NoCaptureSystem>());
    auto dlg = std::make_unique<CVornetCamDlg>();
    dlg->Create();
    dlg->Camera().StopCountdown();
    platform::SetCaptureSystem(nullptr);
    Settings* setup = dlg->m_pSettings.get();
    // Saving is on and FTP off, so the measurement covers the files written but no network
    // transfer.
    setup->working.saveFile = 1;
    setup->working.ftpUpload = 0;
    setup->applied.fileArchive = 1;
    setup->applied.autoBrite = 1;
    setup->applied.addDate = 1;
    setup->applied.captionText = kCaption;
    setup->applied.jpegQuality = 90;
    setup->working.localFilename = Dir().filePath("grab.jpg").toStdString();
    // With no graph to set them, the callback object is told the frame size here; it must match
    // the size decoded below.
    dlg->Camera().grabberCB.Width = kWidth;
    dlg->Camera().grabberCB.Height = kHeight;

    const std::vector<uint8_t>& jpeg = CameraJpeg();
    platform::JpegFrameDecoder decoder;
    const long size = FrameStride(kWidth) * kHeight;
    long capacity = size;
    // Owned by this function until BufferCB takes it. BufferCB replaces both frame and capacity
    // with those of the buffer it gives back, which is why neither is constant.
    auto* frame = new uint8_t[static_cast<size_t>(size)];
    for (auto _ : state) {
        // The streaming thread's part.
        dlg->Camera().grabberCB.bGrabArmed = true;
        if (!decoder.DecodeBottomUp(jpeg.data(), jpeg.size(), kWidth, kHeight, frame, FrameStride(kWidth))) {
            state.SkipWithError("decode failed");
            break;
        }
        dlg->Camera().grabberCB.BufferCB(0.0, frame, capacity, size);
        // The main thread's part.
        {
            // Held while CopyBitmap reads the record, so that a delivery cannot exchange the
            // buffer underneath it.
            std::lock_guard<std::recursive_mutex> lock(dlg->Camera().grabberCB.cbLock);
            dlg->Camera().CopyBitmap(dlg->Camera().grabberCB.cb.sampleTime, dlg->Camera().grabberCB.cb.pBuffer.get(), dlg->Camera().grabberCB.cb.bufferSize);
        }
        // The save thread's part.
        dlg->Camera().WaitForSavesIdle();
        // The save has finished by now, so its CPU time has been counted. Event handling and a
        // possible allocation below are left out of it.
        state.PauseTiming();
        QCoreApplication::processEvents(); // keeps the activity log short
        // BufferCB gives back no buffer when the record had none before, as on the first delivery.
        // The next decode needs one to write into.
        if (!frame) {
            frame = new uint8_t[static_cast<size_t>(size)];
            capacity = size;
        }
        state.ResumeTiming();
    }
    // Frees only the buffer held here, and does nothing if it is null. The one in the record is
    // left to ClearCaptureInfo.
    delete[] frame;
    dlg->Camera().grabberCB.ClearCaptureInfo();
    dlg->DestroyWindow();
    dlg.reset();
    platform::SetMessageBoxHook({});
}

// The long-running pipeline: one pushed frame per grab, waited for until its
// file is written.
void BM_GstPipeline(benchmark::State& state)
{
    gst_init(nullptr, nullptr);
    const std::string location = Dir().filePath("gst.jpg").toStdString();
    // With post-messages=true the sink announces each file on the bus, which is how the loop knows
    // that a frame is finished. sync=false keeps it from waiting for the frame's timestamp.
    const std::string description = "appsrc name=src is-live=false format=time caps=\"image/jpeg,parsed=true,width=" +
        std::to_string(kWidth) + ",height=" + std::to_string(kHeight) + ",framerate=0/1\"" +
        " ! jpegdec ! textoverlay text=\"" + kCaption + "  (15 Dec 10:00:00)\" valignment=bottom halignment=left" +
        " ! jpegenc quality=90 ! multifilesink post-messages=true sync=false location=\"" + location + "\"";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        state.SkipWithError(error ? error->message : "no pipeline");
        g_clear_error(&error);
        return;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const std::vector<uint8_t>& jpeg = CameraJpeg();
    GstClockTime pts = 0;
    for (auto _ : state) {
        // Wraps the JPEG without copying it. The memory is marked read-only and has no release
        // function, because it belongs to the static vector.
        GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(jpeg.data()),
                                                        jpeg.size(), 0, jpeg.size(), nullptr, nullptr);
        // The overlay drops frames without a time.
        GST_BUFFER_PTS(buffer) = pts;
        // Integer division gives 33333333 ns, so the frames are stamped 0, 33333333, 66666666 and
        // so on.
        GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
        pts += GST_SECOND / 30;
        GstFlowReturn flow;
        g_signal_emit_by_name(src, "push-buffer", buffer, &flow);
        // The push-buffer signal takes a reference of its own, unlike gst_app_src_push_buffer, so
        // this one must be released here.
        gst_buffer_unref(buffer);
        // Other kinds of message are discarded while waiting. The result is null after 10 s
        // without a match, which counts as a failure just as an error message does.
        GstMessage* message = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
            static_cast<GstMessageType>(GST_MESSAGE_ELEMENT | GST_MESSAGE_ERROR));
        const bool written = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT;
        std::string why = "the pipeline wrote no file";
        if (message && !written) {
            GError* failure = nullptr;
            gst_message_parse_error(message, &failure, nullptr);
            if (failure)
                why += std::string(": ") + failure->message;
            g_clear_error(&failure);
        }
        if (message)
            gst_message_unref(message);
        if (!written) {
            state.SkipWithError(why.c_str());
            break;
        }
    }
    // The pipeline must be stopped before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(src);
    gst_object_unref(pipeline);
}

// Google Benchmark appends the arguments and then "/process_time" to the name, giving
// "BM_Grab/1920/1080/process_time". The ratio must use that full name, and the reporter recognises
// the suffix to take CPU time instead of real time. The target of 0.6 asks a grab to need at most
// 60 % of the pipeline's CPU time.
int Register()
{
    const std::string size = std::to_string(kWidth) + "/" + std::to_string(kHeight);
    benchmark::RegisterBenchmark("BM_Grab", BM_Grab)->Args({kWidth, kHeight})->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_GstPipeline", BM_GstPipeline)->Args({kWidth, kHeight})->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
    bench::AddRatio("grab_vs_long_running_pipeline_" + std::to_string(kWidth) + "x" + std::to_string(kHeight),
                    "BM_Grab/" + size + "/process_time", "BM_GstPipeline/" + size + "/process_time", 0.6);
    return 0;
}
// Its initialisation runs Register before main, in time for the benchmarks to be found.
const int registered = Register();

} // namespace
