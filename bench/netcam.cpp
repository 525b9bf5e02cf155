// CPU and resident memory of an RTSP camera source that grabs every 10 s,
// against a long-running `rtspsrc ! decodebin ! …` pipeline that saves one
// picture every 10 s, both reading the same camera: GStreamer's own RTSP
// server (the tests' fixture) sending H.264 at 1920x1080, 25 fps, a key frame
// every 2 s. Each side runs in a process of its own (this program again),
// one after the other, for NETCAM_BENCH_SECONDS (default 30) after a 3 s
// start; NETCAM_BENCH_ROUNDS (default 2) rounds. Both encode the picture as
// a JPEG (quality 90) like a grab does.
#include "BenchSupport.h"

#include "common/CameraServer.h"
#include "platform/capture/NetworkSource.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

int Seconds()
{
    // Text without leading digits makes atoi return 0, so an unset, non-numeric, zero or negative
    // value all end in 30, while "45s" gives 45. The child process inherits the variable through
    // popen, so both sides measure for the same length.
    const char* env = std::getenv("NETCAM_BENCH_SECONDS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : 30;
}

double CpuSeconds()
{
    // The process clock adds up the CPU time of all threads, so work done on GStreamer's streaming
    // threads counts even while the main thread waits for a sample.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

long ResidentKiB()
{
    // For a line such as "VmRSS:   51200 kB" the six characters of the label are skipped, strtol
    // passes over the blanks and stops at the unit, giving 51200. Without such a line the result
    // is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// One side of the comparison, in this process: prints "cpu_s rss_kib pictures".
[[noreturn]] void RunCase(const std::string& which, const std::string& url)
{
    gst_init(nullptr, nullptr);
    // Both pipelines end in this same tail, so conversion and encoding weigh on both alike. With
    // sync=false the sink hands over pictures without waiting for their presentation time.
    const char* tail = " ! videoconvert ! jpegenc quality=90 ! appsink name=out sync=false";
    platform::NetworkSource::Options options;
    options.address = url;
    platform::NetworkSource* source = nullptr;
    GstElement* pipeline = nullptr;
    if (which == "ours") {
        // The identity element gives the tail a named entry point that exists before the source
        // has any pad to link.
        pipeline = gst_parse_launch((std::string("identity name=in") + tail).c_str(), nullptr);
        source = new platform::NetworkSource(platform::NetworkSource::Kind::Rtsp, options);
        gst_bin_add(GST_BIN(pipeline), source->Bin());
        GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
        // The link is made here, once the source bin adds its pad. The unary plus turns the
        // captureless lambda into the plain function pointer that G_CALLBACK needs.
        g_signal_connect(source->Bin(), "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer inElement) {
                             GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(inElement), "sink");
                             gst_pad_link(pad, sink);
                             gst_object_unref(sink);
                         }),
                         in);
    } else {
        // The videorate stage sits behind decodebin, so the stream is decoded in full and then
        // thinned: at 25 fps, 250 decoded frames give one picture.
        pipeline = gst_parse_launch(("rtspsrc latency=200 location=" + url +
                                     " ! decodebin ! videorate ! video/x-raw,framerate=1/10" + tail)
                                        .c_str(),
                                    nullptr);
    }
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::this_thread::sleep_for(3s);
    const double cpu0 = CpuSeconds();
    int pictures = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds());
    // The first request goes out at once. Later ones are counted from the previous due time, not
    // from now, so delays don't add up: in a 30 s run they fall at about 0, 10 and 20 s.
    auto nextGrab = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        if (source && std::chrono::steady_clock::now() >= nextGrab) {
            source->WantFrame();
            nextGrab += 10s;
        }
        // The 100 ms limit brings the loop back to check for a due grab and for the end of the
        // run. A null result just means another turn.
        if (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 100 * GST_MSECOND)) {
            ++pictures;
            gst_sample_unref(s);
        }
    }
    // The figures are taken before the pipeline is stopped, so its shutdown is not counted.
    std::printf("%f %ld %d\n", CpuSeconds() - cpu0, ResidentKiB(), pictures);
    // _Exit doesn't flush stdio, and stdout is a pipe here: without this flush the parent could
    // read nothing.
    std::fflush(stdout);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    std::_Exit(0);
}

// The child processes run their case before the benchmark program starts.
const bool kChild = [] {
    const char* which = std::getenv("NETCAM_BENCH_CASE");
    const char* url = std::getenv("NETCAM_BENCH_URL");
    // The parent runs without these variables and falls through to false. In a child RunCase never
    // returns, so main isn't reached there.
    if (which && url)
        RunCase(which, url);
    return false;
}();

// The all-zero default also stands for a failed child; the caller recognises it by pictures being
// 0.
struct Result {
    double cpu = 0;
    long rss = 0;
    int pictures = 0;
};

Result RunChild(const std::string& which, const std::string& url)
{
    Result r;
    // The parent's pid is spelled out because /proc/self would name the shell that popen starts,
    // not this program.
    const std::string command = "NETCAM_BENCH_CASE=" + which + " NETCAM_BENCH_URL='" + url + "' /proc/" +
                                std::to_string(::getpid()) + "/exe";
    FILE* child = ::popen(command.c_str(), "r");
    if (!child)
        return r;
    // This blocks until the child prints its line at the end of its run, which keeps the two sides
    // from overlapping. A partly read line is reset, so no half-filled result gets out.
    if (std::fscanf(child, "%lf %ld %d", &r.cpu, &r.rss, &r.pictures) != 3)
        r = Result{};
    ::pclose(child);
    return r;
}

void BM_NetcamRtsp1080p(benchmark::State& state)
{
    CameraServer server;
    CameraServer::Options camera;
    camera.width = 1920;
    camera.height = 1080;
    camera.fps = 25;
    camera.gop = 50;
    if (!server.Start(camera)) {
        state.SkipWithError("the RTSP camera server did not start");
        return;
    }
    const char* env = std::getenv("NETCAM_BENCH_ROUNDS");
    const int rounds = env && std::atoi(env) > 0 ? std::atoi(env) : 2;
    std::vector<double> cpu, rss;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const Result ours = RunChild("ours", server.RtspUrl());
            const Result plain = RunChild("plain", server.RtspUrl());
            std::printf("round %d: ours %.2f s CPU, %.1f MB, %d pictures; decodebin %.2f s CPU, %.1f MB, %d pictures\n",
                        round + 1, ours.cpu, ours.rss / 1024.0, ours.pictures, plain.cpu, plain.rss / 1024.0,
                        plain.pictures);
            // A side without pictures did not do the work being compared, and the plain figures
            // are divisors below, so they must be above zero.
            if (ours.pictures == 0 || plain.pictures == 0 || plain.cpu <= 0 || plain.rss <= 0) {
                state.SkipWithError("a side took no picture");
                return;
            }
            // Each ratio pairs two runs made back to back: 1.2 s against 6 s gives 0.2.
            cpu.push_back(ours.cpu / plain.cpu);
            rss.push_back(static_cast<double>(ours.rss) / plain.rss);
        }
    }
    // Sorting puts the lowest ratio first and the highest last; there is at least one, as rounds
    // is never below 1. CPU and memory are sorted separately, so their extremes may come from
    // different rounds.
    std::sort(cpu.begin(), cpu.end());
    std::sort(rss.begin(), rss.end());
    bench::AddDirectRatio("netcam_rtsp_cpu_vs_decodebin_1920x1080", cpu.front(), cpu.front(), cpu.back(), 0.3);
    bench::AddDirectRatio("netcam_rtsp_rss_vs_decodebin_1920x1080", rss.front(), rss.front(), rss.back(), 1.2);
}

// One iteration is fixed because the body loops over the rounds itself. By default that is two
// rounds of two sides at about 33 s each, some 132 s.
BENCHMARK(BM_NetcamRtsp1080p)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

} // namespace
