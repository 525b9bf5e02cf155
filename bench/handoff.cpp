/*
 * Compares handing a filled frame buffer to CSampleGrabberCB with copying the same number of bytes
 * by memcpy, at three frame sizes. The hand-off runs share one file-wide object, so each clears
 * its capture record before and after. Both benchmarks and their ratio are registered by a static
 * initialiser before main runs.
 */
#include "BenchSupport.h"

#include "engine/CSampleGrabberCB.h"

#include <cstring>
#include <vector>

namespace {

const int kSizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}};

// The hand-off alone: no target to post the delivery to.
CSampleGrabberCB grabberCB;

size_t FrameBytes(int w, int h)
{
    return static_cast<size_t>(FrameStride(w) * h);
}

// The hand-off as the grabber does it: the frame's buffer is handed over and
// the previous one comes back, no copy.
void BM_BufferCB(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const long size = static_cast<long>(FrameBytes(w, h));
    grabberCB.ClearCaptureInfo();
    long capacity = size;
    auto* frame = new uint8_t[static_cast<size_t>(size)];
    std::memset(frame, 0x55, static_cast<size_t>(size));
    grabberCB.bGrabArmed = true;
    grabberCB.BufferCB(0.0, frame, capacity, size); // the record's first buffer
    // The record kept the first buffer, so a second one is needed. From here the two change places
    // on each call, and the loop allocates nothing.
    frame = new uint8_t[static_cast<size_t>(size)];
    capacity = size;
    for (auto _ : state) {
        grabberCB.bGrabArmed = true;
        grabberCB.BufferCB(0.0, frame, capacity, size);
        benchmark::DoNotOptimize(grabberCB.cb.pBuffer.get());
    }
    // One buffer is held here at the end; the other is in the record and left to ClearCaptureInfo.
    delete[] frame;
    grabberCB.ClearCaptureInfo();
}

void BM_Memcpy(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint8_t> frame(FrameBytes(w, h), 0x55), copy(frame.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

int Register()
{
    for (auto& s : kSizes) {
        benchmark::RegisterBenchmark("BM_BufferCB", BM_BufferCB)->Args({s[0], s[1]});
        benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy)->Args({s[0], s[1]});
        const std::string size = std::to_string(s[0]) + "/" + std::to_string(s[1]);
        bench::AddRatio("BufferCB_vs_memcpy_" + std::to_string(s[0]) + "x" + std::to_string(s[1]),
                        "BM_BufferCB/" + size, "BM_Memcpy/" + size, 1.2);
    }
    return 0;
}
const int registered = Register();

} // namespace
