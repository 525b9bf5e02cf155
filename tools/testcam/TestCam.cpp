#include "TestCamInternal.h"

#include <mutex>

namespace testcam {

namespace {

struct Registry {
    std::mutex lock;
    std::vector<Camera> all;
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
    Camera one{"Virtual Camera 1", {}, false, -1, 0};
    for (Format f : {Format::BGR, Format::YUY2})
        for (auto [w, h] : {std::pair{640, 480}, {320, 240}, {160, 120}})
            one.modes.push_back({f, w, h, 30});
    one.modes.push_back({Format::MJPEG, 1280, 720, 30});
    one.modes.push_back({Format::MJPEG, 1920, 1080, 30});
    Camera two{"Virtual Camera 2", {{Format::YUY2, 640, 480, 30}, {Format::YUY2, 1280, 720, 30}}, false, -1, 0};
    Camera three{"Virtual Camera 3", {{Format::YUY2, 1280, 720, 30}}, false, -1, 0};
    return {one, two, three};
}

void SetCameras(const std::vector<Camera>& cameras)
{
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    reg.current.clear();
    for (const Camera& c : cameras) {
        reg.current.push_back(static_cast<int>(reg.all.size()));
        reg.all.push_back(c);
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
    static const bool ok = [] {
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
