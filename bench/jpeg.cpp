#include "BenchSupport.h"

#include "engine/StillCamera.h"
#include "app/CVornetCamDlg.h"
#include "output/WriteJpegFile.h"
#include "platform/store/Profile.h"
#include "platform/ui/CDialogBase.h"
#include "app/CSetupDlg.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <jpeglib.h>
#include <memory>
#include <random>
#include <vector>

namespace {

const int kSizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}};

// A camera-like frame: smooth gradients with some noise, so the encoder does
// realistic work.
std::vector<uint8_t> Frame(int w, int h)
{
    const long stride = FrameStride(w);
    std::vector<uint8_t> f(static_cast<size_t>(stride * h));
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &f[static_cast<size_t>(y * stride + x * 3)];
            p[0] = static_cast<uint8_t>((x * 255 / w + rng() % 16));
            p[1] = static_cast<uint8_t>((y * 255 / h + rng() % 16));
            p[2] = static_cast<uint8_t>(((x + y) * 127 / (w + h) + rng() % 16));
        }
    return f;
}

QTemporaryDir& Dir()
{
    static QTemporaryDir dir;
    return dir;
}

// The baseline: libjpeg-turbo's plain encode of the same frame to a file.
void PlainEncode(const std::vector<uint8_t>& frame, int w, int h, int quality, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const long stride = FrameStride(w);
    std::vector<JSAMPROW> rows(static_cast<size_t>(h));
    for (int i = 0; i < h; ++i)
        rows[static_cast<size_t>(i)] = const_cast<JSAMPROW>(&frame[static_cast<size_t>((h - 1 - i) * stride)]);
    jpeg_write_scanlines(&cinfo, rows.data(), static_cast<JDIMENSION>(h));
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

void BM_PlainEncode(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int q = static_cast<int>(state.range(2));
    auto frame = Frame(w, h);
    const std::string path = Dir().filePath("plain.jpg").toStdString();
    for (auto _ : state)
        PlainEncode(frame, w, h, q, path);
}

void BM_WriteJpegFile(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const int q = static_cast<int>(state.range(2));
    auto frame = Frame(w, h);
    BITMAPINFOHEADER bih{};
    bih.biSize = 40;
    bih.biWidth = w;
    bih.biHeight = h;
    bih.biPlanes = 1;
    bih.biBitCount = 24;
    const std::string path = Dir().filePath("ours.jpg").toStdString();
    std::string error;
    for (auto _ : state)
        if (!WriteJpegFile(bih, frame.data(), q, path, &error))
            state.SkipWithError(error.c_str());
}

// The window as the program makes it, saving to the bench's folder, with or
// without the archive; no upload.
std::unique_ptr<CVornetCamDlg> DeliveryWindow(int w, int h, bool archive)
{
    qputenv("XDG_CONFIG_HOME", Dir().filePath("config").toUtf8());
    platform::SetRegistryKey("Vornet Technologies", "bench");
    platform::SetMessageBoxHook([](const QString&, const QString&) {});
    auto dlg = std::make_unique<CVornetCamDlg>();
    dlg->Create();
    dlg->Camera().StopCountdown();
    Settings* setup = dlg->m_pSettings.get();
    setup->working.saveFile = 1;
    setup->working.ftpUpload = 0;
    setup->applied.fileArchive = archive;
    setup->applied.jpegQuality = 40;
    setup->working.localFilename = Dir().filePath("grab.jpg").toStdString();
    dlg->Camera().grabberCB.Width = w;
    dlg->Camera().grabberCB.Height = h;
    return dlg;
}

void EndDeliveryWindow(std::unique_ptr<CVornetCamDlg> dlg)
{
    dlg->DestroyWindow();
    dlg.reset();
    platform::SetMessageBoxHook({});
}

// The streaming thread's part, not measured: the grabbed frame in the record,
// as BufferCB leaves it.
void TakeFrame(StillCamera& camera, const std::vector<uint8_t>& frame)
{
    std::lock_guard<std::recursive_mutex> lock(camera.grabberCB.cbLock);
    CaptureInfo& cb = camera.grabberCB.cb;
    const long size = static_cast<long>(frame.size());
    if (!cb.pBuffer || cb.bufferCapacity < size) {
        cb.pBuffer.reset(new uint8_t[frame.size()]);
        cb.bufferCapacity = size;
    }
    std::memcpy(cb.pBuffer.get(), frame.data(), frame.size());
    cb.bufferSize = size;
}

// The whole delivery of a grab with local save (third argument: with the
// archive), no upload, as the window runs it: the window thread's hand-off,
// the save thread's pane picture, encode, write, fsync, rename and archive
// copy, and the window thread's handling of what the save sends back (log
// line, grab pane, the frame back in the record). Measured as the process's
// CPU time.
void BM_Delivery(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto dlg = DeliveryWindow(w, h, state.range(2) != 0);
    StillCamera& camera = dlg->Camera();
    const auto frame = Frame(w, h);
    for (auto _ : state) {
        state.PauseTiming();
        // The archive's pruning is not the grab's.
        camera.WaitForArchiveIdle();
        TakeFrame(camera, frame);
        state.ResumeTiming();
        camera.OnFrameCaptured();
        camera.WaitForSavesIdle();
        QCoreApplication::processEvents();
    }
    EndDeliveryWindow(std::move(dlg));
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What a grab costs the thread that runs the window (or the service's main
// loop): its CPU time for the hand-off and for handling what the save sends
// back; the time it sleeps while the save thread works is not its own.
void BM_DeliveryWindowThread(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto dlg = DeliveryWindow(w, h, true);
    StillCamera& camera = dlg->Camera();
    const auto frame = Frame(w, h);
    for (auto _ : state) {
        camera.WaitForArchiveIdle();
        TakeFrame(camera, frame);
        const double start = ThreadCpuSeconds();
        camera.OnFrameCaptured();
        camera.WaitForSavesIdle();
        QCoreApplication::processEvents();
        state.SetIterationTime(ThreadCpuSeconds() - start);
    }
    EndDeliveryWindow(std::move(dlg));
}

int Register()
{
    for (auto& s : kSizes) {
        const std::string size = std::to_string(s[0]) + "/" + std::to_string(s[1]);
        const std::string label = std::to_string(s[0]) + "x" + std::to_string(s[1]);
        for (int q : {40, 90}) {
            benchmark::RegisterBenchmark("BM_PlainEncode", BM_PlainEncode)->Args({s[0], s[1], q})->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_WriteJpegFile", BM_WriteJpegFile)->Args({s[0], s[1], q})->Unit(benchmark::kMillisecond);
            bench::AddRatio("WriteJpegFile_q" + std::to_string(q) + "_vs_plain_encode_" + label,
                            "BM_WriteJpegFile/" + size + "/" + std::to_string(q),
                            "BM_PlainEncode/" + size + "/" + std::to_string(q), 1.1);
        }
        // The delivery's baseline in CPU time, as the delivery is measured.
        benchmark::RegisterBenchmark("BM_PlainEncode", BM_PlainEncode)
            ->Args({s[0], s[1], 40})
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond);
        const std::string plainCpu = "BM_PlainEncode/" + size + "/40/process_time";
        for (int archive : {1, 0})
            benchmark::RegisterBenchmark("BM_Delivery", BM_Delivery)
                ->Args({s[0], s[1], archive})
                ->MeasureProcessCPUTime()
                ->Unit(benchmark::kMillisecond);
        bench::AddRatio("Delivery_save_archive_cpu_vs_plain_encode_" + label, "BM_Delivery/" + size + "/1/process_time",
                        plainCpu, 1.3);
        bench::AddRatio("Delivery_save_no_archive_cpu_vs_plain_encode_" + label,
                        "BM_Delivery/" + size + "/0/process_time", plainCpu, 1.3);
        benchmark::RegisterBenchmark("BM_DeliveryWindowThread", BM_DeliveryWindowThread)
            ->Args({s[0], s[1]})
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        bench::AddFigure("Delivery_window_thread_ms_per_grab_" + label, "BM_DeliveryWindowThread/" + size + "/manual_time",
                         2.0);
    }
    return 0;
}
const int registered = Register();

} // namespace
