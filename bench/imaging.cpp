#include "BenchSupport.h"

#include "engine/CSampleGrabberCB.h"
#include "imaging/FrameStamp.h"
#include "settings/CDibImage.h"

#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

const int kSizes[][2] = {{640, 480}, {1920, 1080}};

std::string SizeName(int w, int h)
{
    return std::to_string(w) + "/" + std::to_string(h);
}

// A dark, noisy frame: mean luma about 50, so the gain is about 2.
std::vector<uint8_t> DarkFrame(int w, int h)
{
    std::vector<uint8_t> frame(size_t(FrameStride(w)) * size_t(h));
    std::mt19937 rng(7);
    for (auto& b : frame)
        b = uint8_t(rng() % 100);
    return frame;
}

void BM_ImproveImage(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    const std::vector<uint8_t> pristine = DarkFrame(w, h);
    std::vector<uint8_t> frame(pristine.size());
    for (auto _ : state) {
        // Each round brightens the same dark frame, not an already bright one.
        state.PauseTiming();
        std::memcpy(frame.data(), pristine.data(), frame.size());
        state.ResumeTiming();
        imaging::ImproveFrame(FrameSurface{frame.data(), w, h, FrameStride(w)});
        benchmark::ClobberMemory();
    }
}

void BM_ThreeMemcpy(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    std::vector<uint8_t> a = DarkFrame(w, h), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        std::memcpy(a.data(), b.data(), a.size());
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

void BM_FrameMemcpy(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    std::vector<uint8_t> a = DarkFrame(w, h), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

// A 100 × 40 paletted logo with a transparent colour, as a typical stamp.
CDibImage* BenchLogo()
{
    static CDibImage logo;
    if (!logo.IsValid() && logo.Create(100, 40, 8)) {
        for (int i = 0; i < 256; ++i)
            logo.SetPaletteColor(i, uint8_t(i), uint8_t(255 - i), uint8_t(i / 2));
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 100; ++x)
                logo.GetRow(y)[x] = uint8_t((x + y) % 7 == 0 ? 0 : x + y);
        logo.SetTransIndex(0);
    }
    return &logo;
}

// The whole stamping of a delivery: logo at the bottom right, caption with
// the date at the bottom.
void BM_DrawCaptionToBits(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    std::vector<uint8_t> frame = DarkFrame(w, h);
    const FrameSurface surface{frame.data(), w, h, FrameStride(w)};
    const CDibImage* logo = BenchLogo();
    imaging::CaptionFont(); // the one-off face search is not part of a delivery
    for (auto _ : state) {
        const QString caption = imaging::CaptionString(QString(), "Front door", true, std::time(nullptr));
        imaging::StampFrame(surface, logo, 3, caption, 0);
        benchmark::ClobberMemory();
    }
}

int Register()
{
    for (auto& s : kSizes) {
        benchmark::RegisterBenchmark("BM_ImproveImage", BM_ImproveImage)->Args({s[0], s[1]});
        benchmark::RegisterBenchmark("BM_ThreeMemcpy", BM_ThreeMemcpy)->Args({s[0], s[1]});
        benchmark::RegisterBenchmark("BM_FrameMemcpy", BM_FrameMemcpy)->Args({s[0], s[1]});
        benchmark::RegisterBenchmark("BM_DrawCaptionToBits", BM_DrawCaptionToBits)->Args({s[0], s[1]});
    }
    const std::string hd = SizeName(1920, 1080), vga = SizeName(640, 480);
    bench::AddRatio("ImproveImage_vs_3memcpy_1920x1080", "BM_ImproveImage/" + hd,
                    "BM_ThreeMemcpy/" + hd, 1.5);
    bench::AddRatio("DrawCaptionToBits_vs_memcpy_1920x1080", "BM_DrawCaptionToBits/" + hd,
                    "BM_FrameMemcpy/" + hd, 0.7);
    // The stamping touches the caption's strip and the logo only: it must
    // cost about the same whatever the frame size (6.75 times the pixels here).
    bench::AddRatio("DrawCaptionToBits_1920x1080_vs_640x480", "BM_DrawCaptionToBits/" + hd,
                    "BM_DrawCaptionToBits/" + vga, 2.0);
    return 0;
}
const int registered = Register();

} // namespace
