/*
 * Keeps the process-wide list of virtual cameras, plus the helpers that describe and mark them.
 * SetCameras appends to a registry that only grows and notes which entries are listed now; a
 * camera's id is its index there, so a source holding an old id still finds its camera. Lookups
 * hand out copies taken under one mutex, while TakeFailingStart uses up a count kept per camera.
 * StampCounter and ReadCounter are two halves of one pixel layout and must change together.
 * Register fills in the defaults if no camera was ever set, then registers both GStreamer
 * features.
 */
#include "TestCamInternal.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace testcam {

namespace {

struct Registry {
    std::mutex lock;
    std::vector<Camera> all;
    // Ids listed now, in listing order; each is an index into `all` and `failuresLeft`, which must
    // stay equally long.
    std::vector<int> current;
    std::vector<int> failuresLeft;
};

Registry& Reg()
{
    static Registry* reg = new Registry; // lives for the process; sources may outlive statics
    return *reg;
}

} // namespace

std::vector<Camera> DefaultCameras()
{
    auto camera = [](const char* name, std::vector<Mode> modes) {
        Camera c;
        c.name = name;
        c.modes = std::move(modes);
        c.failingStarts = 0;
        return c;
    };
    Camera one = camera("Virtual Camera 1", {});
    for (Format f : {Format::BGR, Format::YUY2})
        for (auto [w, h] : {std::pair{640, 480}, {320, 240}, {160, 120}})
            one.modes.push_back({f, w, h, 30});
    one.modes.push_back({Format::MJPEG, 1280, 720, 30});
    one.modes.push_back({Format::MJPEG, 1920, 1080, 30});
    Camera two = camera("Virtual Camera 2", {{Format::YUY2, 640, 480, 30}, {Format::YUY2, 1280, 720, 30}});
    Camera three = camera("Virtual Camera 3", {{Format::YUY2, 1280, 720, 30}});
    std::vector<Camera> all{one, two, three};
    const char* presence = getenv("VORNETCAM_TESTCAM_PRESENCE");
    const char* dark = getenv("VORNETCAM_TESTCAM_DARK_FRAMES");
    for (Camera& c : all) {
        // A variable that is set but empty counts as unset.
        if (presence && *presence)
            c.presenceFile = std::string(presence) + "/" + c.name;
        if (dark)
            c.darkFrames = atoi(dark);
    }
    return all;
}

bool Present(const Camera& camera)
{
    return camera.presenceFile.empty() || access(camera.presenceFile.c_str(), F_OK) == 0;
}

namespace {

// The counter: 16 bits, most significant first, as 8 × 8 cells of white
// (1) or black (0) in the red band, below the picture's top row.
constexpr int kCounterBits = 16, kCell = 8;

int CounterTop(int height)
{
    return height / 32 + 1;
}

} // namespace

void StampCounter(uint8_t* bgr, int width, int height, int stride, uint64_t n)
{
    // Sixteen 8-pixel cells and a margin of one cell on each side need 144 columns. At the minimum
    // of 64 rows the cells take rows 3 to 6, inside the 8-row red band.
    if (width < kCell * (kCounterBits + 2) || height < 32 * kCell / 4)
        return;
    for (int y = CounterTop(height); y < CounterTop(height) + kCell / 2; ++y)
        for (int bit = 0; bit < kCounterBits; ++bit) {
            // Only the low 16 bits are drawn, so frame 65536 reads back as 0. The values 235 and
            // 16 also serve as white and black luma in StampCounterYuy2.
            const uint8_t v = (n >> (kCounterBits - 1 - bit)) & 1 ? 235 : 16;
            uint8_t* px = bgr + static_cast<size_t>(y) * stride + static_cast<size_t>(kCell * (bit + 1)) * 3;
            for (int x = 0; x < kCell * 3; ++x)
                px[x] = v;
        }
}

int ReadCounter(const uint8_t* frame, int width, int height, long stride)
{
    if (width < kCell * (kCounterBits + 2) || height < 32 * kCell / 4)
        return -1;
    // Samples inside the four-row strip: at height 480 it covers rows 16 to 19 and y is 18, which
    // is row 461 of the bottom-up frame.
    const int y = CounterTop(height) + kCell / 4;
    const uint8_t* row = frame + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride);
    int n = 0;
    for (int bit = 0; bit < kCounterBits; ++bit) {
        const uint8_t* px = row + static_cast<size_t>(kCell * (bit + 1) + kCell / 2) * 3;
        const int grey = (px[0] + px[1] + px[2]) / 3;
        // A cell that still shows the red band was never stamped.
        const bool red = px[2] > 150 && px[0] < 100;
        if (red)
            return -1; // no counter here
        n = n * 2 + (grey > 128 ? 1 : 0);
    }
    return n;
}

void SetCameras(const std::vector<Camera>& cameras)
{
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.current.clear();
    for (const Camera& c : cameras) {
        // Ids are never reused: after three cameras, a second call with two gives them 3 and 4,
        // even if they are the same cameras.
        reg.current.push_back(static_cast<int>(reg.all.size()));
        reg.all.push_back(c);
        // Only a camera with a frame limit can fail, so Create may cast failAfterFrames to
        // unsigned once a failing start was taken.
        reg.failuresLeft.push_back(c.failAfterFrames >= 0 ? c.failingStarts : 0);
    }
}

bool CameraById(int id, Camera* out)
{
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    if (id < 0 || id >= static_cast<int>(reg.all.size()))
        return false;
    *out = reg.all[static_cast<size_t>(id)];
    return true;
}

std::vector<int> CurrentCameraIds()
{
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    return reg.current;
}

// Searches only the cameras listed now; among twins the first one wins.
int CameraIdByName(const std::string& name)
{
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    for (int id : reg.current)
        if (reg.all[static_cast<size_t>(id)].name == name)
            return id;
    return -1;
}

bool TakeFailingStart(int id)
{
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    if (id < 0 || id >= static_cast<int>(reg.all.size()) || reg.failuresLeft[static_cast<size_t>(id)] <= 0)
        return false;
    --reg.failuresLeft[static_cast<size_t>(id)];
    return true;
}

// The caller owns the returned caps. They take over each appended structure, so nothing is freed
// here.
GstCaps* CameraCaps(const Camera& camera)
{
    GstCaps* caps = gst_caps_new_empty();
    for (const Mode& m : camera.modes) {
        GstStructure* s;
        if (m.format == Format::MJPEG)
            s = gst_structure_new("image/jpeg", "width", G_TYPE_INT, m.width, "height", G_TYPE_INT, m.height,
                                  "framerate", GST_TYPE_FRACTION, m.fps, 1, nullptr);
        else
            s = gst_structure_new("video/x-raw", "format", G_TYPE_STRING, m.format == Format::BGR ? "BGR" : "YUY2",
                                  "width", G_TYPE_INT, m.width, "height", G_TYPE_INT, m.height, "framerate",
                                  GST_TYPE_FRACTION, m.fps, 1, nullptr);
        gst_caps_append_structure(caps, s);
    }
    return caps;
}

bool Register()
{
    // The static initialiser runs once even with several threads calling; later calls get the same
    // result, failure included.
    static const bool ok = [] {
        // The inner block releases the mutex before SetCameras locks it again; holding it would
        // deadlock.
        bool empty;
        {
            Registry& reg = Reg();
            std::lock_guard<std::mutex> guard(reg.lock);
            empty = reg.all.empty();
        }
        if (empty)
            SetCameras(DefaultCameras());
        // Above the system's providers (V4L2 is PRIMARY) so ours are listed first.
        return gst_element_register(nullptr, "testcamsrc", GST_RANK_NONE, TestCamSrcGetType()) &&
               gst_device_provider_register(nullptr, "testcamdeviceprovider", GST_RANK_PRIMARY + 10,
                                            TestCamProviderGetType());
    }();
    return ok;
}

} // namespace testcam
