// The camera list and the cameras' sources over GStreamer.
#include "platform/capture/GstCaptureObjects.h"

#include <algorithm>
#include <climits>
#include <map>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

using namespace gsthandle;

std::string StringProperty(GstDevice* device, const char* key)
{
    StructurePtr props(gst_device_get_properties(device));
    const gchar* value = props ? gst_structure_get_string(props.get(), key) : nullptr;
    return value ? value : "";
}

// The V4L2 node behind a device: the V4L2 provider's "device.path", or the
// path PipeWire records for cameras it serves from V4L2.
std::string V4l2Path(GstDevice* device)
{
    std::string path = StringProperty(device, "device.path");
    if (path.empty())
        path = StringProperty(device, "api.v4l2.path");
    if (path.empty()) {
        const std::string objectPath = StringProperty(device, "object.path");
        if (objectPath.rfind("v4l2:", 0) == 0)
            path = objectPath.substr(5);
    }
    return path;
}

// The /dev/v4l link (by-id first, else by-path) that names V4L2 node `node`:
// it stays the same when the camera is replugged and the node number moves.
std::string V4l2StableId(const std::string& node)
{
    char real[PATH_MAX];
    if (!realpath(node.c_str(), real))
        return node;
    for (const char* dir : {"/dev/v4l/by-id", "/dev/v4l/by-path"}) {
        GDir* d = g_dir_open(dir, 0, nullptr);
        if (!d)
            continue;
        std::vector<std::string> links;
        while (const gchar* name = g_dir_read_name(d)) {
            const std::string link = std::string(dir) + "/" + name;
            char target[PATH_MAX];
            if (realpath(link.c_str(), target) && std::strcmp(target, real) == 0)
                links.push_back(link);
        }
        g_dir_close(d);
        if (!links.empty())
            return *std::min_element(links.begin(), links.end());
    }
    return node;
}

// The device's stable id: the same camera gets the same id from V4L2 and
// from PipeWire, and keeps it across replugs and restarts.
std::string StableId(GstDevice* device)
{
    const std::string node = V4l2Path(device);
    if (!node.empty())
        return "v4l2:" + V4l2StableId(node);
    for (const char* key : {"object.path", "node.name"}) {
        const std::string value = StringProperty(device, key);
        if (!value.empty())
            return std::string("pipewire:") + value;
    }
    const std::string id = StringProperty(device, "device.id");
    if (!id.empty())
        return id;
    return GStr(gst_device_get_display_name(device));
}

// Where the device is plugged in, as the system tells: the same for a
// camera until it moves to another port, different for twins.
std::string BusPath(GstDevice* device)
{
    for (const char* key : {"device.bus_path", "device.bus-path", "api.v4l2.cap.bus_info", "v4l2.device.bus_info",
                            "sysfs.path"}) {
        const std::string value = StringProperty(device, key);
        if (!value.empty())
            return value;
    }
    return {};
}

// The name the user chooses the camera by: its description where the
// provider gives one, else its display name.
std::string CameraName(GstDevice* device)
{
    std::string name = StringProperty(device, "device.description");
    if (name.empty())
        name = GStr(gst_device_get_display_name(device));
    return name;
}

bool IsCamera(GstDevice* device)
{
    // Screen casts are video sources too, but not cameras.
    return StringProperty(device, "media.role") != "Screen";
}

// PipeWire's GStreamer elements share one connection to the daemon per
// process unless they are handed one of their own. The device provider's
// probe (each time the cameras are listed) leaves listeners on the shared
// connection that fire after the probe has let go of it: a hang or a crash
// on PipeWire's thread when the list is asked while a camera runs (Setup
// over the live view). A camera's source therefore gets a connection of its
// own, and the probe's connection ends with the probe, as it does when no
// camera runs. (Keeping the provider started instead would not see a
// restarted daemon: the camera would never come back.)
int ConnectToPipeWire()
{
    const char* name = getenv("PIPEWIRE_REMOTE");
    if (!name || !*name)
        name = "pipewire-0";
    std::string path = name;
    if (path[0] != '/') {
        const char* dir = nullptr;
        for (const char* var : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"})
            if ((dir = getenv(var)) && *dir)
                break;
        if (!dir || !*dir)
            return -1;
        path = std::string(dir) + "/" + path;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void PreparePipeWireSource(GstElement* element)
{
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(element), "fd"))
        return;
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory || std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "pipewiresrc") != 0)
        return;
    // A frame handed on without a copy lives in memory the PipeWire stream
    // unmaps when the camera goes away, even while we still read it (the
    // live view's scaler crashed on an unplug); the copy is made while the
    // stream cannot take the memory back. One copy of each frame is cheap
    // beside a crash on every unplug.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "always-copy"))
        g_object_set(element, "always-copy", TRUE, nullptr);
    const int fd = ConnectToPipeWire();
    if (fd < 0)
        return; // the shared connection, which fails the same way if PipeWire is away
    g_object_set(element, "fd", fd, nullptr);
    // The element takes a copy of the descriptor each time it connects.
    g_object_set_data_full(G_OBJECT(element), "vornetcam-pipewire-fd", GINT_TO_POINTER(fd + 1),
                           [](gpointer p) { close(GPOINTER_TO_INT(p) - 1); });
}

// The cameras the monitor lists, each once: a camera that two providers
// report (V4L2 and PipeWire) is the first provider's.
std::vector<DevicePtr> ListedDevices(GstDeviceMonitor* monitor)
{
    GList* list = gst_device_monitor_get_devices(monitor);
    std::vector<DevicePtr> found;
    std::vector<std::string> nodes;
    for (GList* l = list; l; l = l->next) {
        DevicePtr device(GST_DEVICE(l->data));
        if (!IsCamera(device.get()))
            continue;
        const std::string node = V4l2Path(device.get());
        if (!node.empty()) {
            if (std::find(nodes.begin(), nodes.end(), node) != nodes.end())
                continue;
            nodes.push_back(node);
        }
        found.push_back(std::move(device));
    }
    g_list_free(list);
    return found;
}

CameraInfo Describe(GstDevice* device)
{
    CameraInfo info;
    info.id = StableId(device);
    info.name = CameraName(device);
    info.busPath = BusPath(device);
    info.kind = CameraKind::Local;
    return info;
}

std::map<CameraKind, SourceFactory>& Factories()
{
    static std::map<CameraKind, SourceFactory> factories;
    return factories;
}

class GstCaptureSystem : public CaptureSystem {
public:
    GstCaptureSystem() { m_ready = gst_init_check(nullptr, nullptr, nullptr); }
    bool ListCameras(std::vector<CameraInfo>* cameras) override
    {
        if (!m_ready)
            return false;
        ObjectPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
        gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
        std::vector<DevicePtr> devices = ListedDevices(monitor.get());
        std::vector<CameraInfo> listed;
        for (const DevicePtr& device : devices)
            listed.push_back(Describe(device.get()));
        // Twins (the same model without a serial number) share an id: where
        // they are plugged in tells them apart, whatever order they are
        // listed in. Only twins the system cannot place are numbered.
        auto shared = [&](size_t i) {
            return std::count_if(listed.begin(), listed.end(), [&](const CameraInfo& c) { return c.id == listed[i].id; }) > 1;
        };
        std::vector<bool> twin(listed.size());
        for (size_t i = 0; i < listed.size(); ++i)
            twin[i] = shared(i);
        for (size_t i = 0; i < listed.size(); ++i)
            if (twin[i] && !listed[i].busPath.empty())
                listed[i].id += "@" + listed[i].busPath;
        for (size_t i = 0; i < listed.size(); ++i) {
            int n = 1;
            for (size_t j = 0; j < i; ++j)
                if (listed[j].id.substr(0, listed[j].id.find('#')) == listed[i].id)
                    ++n;
            if (n > 1)
                listed[i].id += "#" + std::to_string(n);
        }
        m_devices.clear();
        for (size_t i = 0; i < listed.size(); ++i)
            m_devices.emplace_back(listed[i], std::move(devices[i]));
        *cameras = std::move(listed);
        return true;
    }
    std::shared_ptr<CameraSource> OpenCamera(const CameraInfo& camera) override
    {
        if (!m_ready)
            return nullptr;
        // The devices GStreamer lists are opened by their own element; the
        // other kinds by their factory.
        if (camera.kind == CameraKind::Local)
            return OpenDevice(camera);
        const SourceFactory& factory = GetSourceFactory(camera.kind);
        return factory ? factory(camera) : nullptr;
    }
    std::shared_ptr<CaptureSession> CreateSession() override
    {
        if (!m_ready)
            return nullptr;
        return std::make_shared<GstCaptureSession>();
    }
private:
    // A device of the last list, by the id it was listed with.
    std::shared_ptr<CameraSource> OpenDevice(const CameraInfo& camera)
    {
        GstDevice* device = nullptr;
        for (const auto& [info, d] : m_devices)
            if (info.id == camera.id && info.name == camera.name) {
                device = d.get();
                break;
            }
        if (!device)
            return nullptr;
        GstElement* element = gst_device_create_element(device, nullptr);
        if (!element)
            return nullptr;
        gst_object_ref_sink(element);
        PreparePipeWireSource(element);
        return std::make_shared<GstDeviceSource>(camera, device, element);
    }

    bool m_ready = false;
    std::vector<std::pair<CameraInfo, DevicePtr>> m_devices; // the last list, on the thread that lists
};

std::shared_ptr<CaptureSystem>& Installed()
{
    static std::shared_ptr<CaptureSystem> system;
    return system;
}

} // namespace

bool FormatFromStructure(const GstStructure* s, VideoFormat* format)
{
    int width = 0, height = 0;
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height))
        return false;
    VideoFormat f;
    f.media = gst_structure_get_name(s);
    f.width = width;
    f.height = height;
    if (gst_structure_has_name(s, "image/jpeg")) {
        f.bitsPerPixel = 24;
    } else if (gst_structure_has_name(s, "video/x-raw")) {
        const gchar* name = gst_structure_get_string(s, "format");
        const GstVideoFormat v = name ? gst_video_format_from_string(name) : GST_VIDEO_FORMAT_UNKNOWN;
        const GstVideoFormatInfo* info = gst_video_format_get_info(v);
        if (!info || v == GST_VIDEO_FORMAT_UNKNOWN)
            return false;
        f.pixels = name;
        if (v == GST_VIDEO_FORMAT_BGR || v == GST_VIDEO_FORMAT_RGB)
            f.bitsPerPixel = 24;
        else if (v == GST_VIDEO_FORMAT_YUY2 || v == GST_VIDEO_FORMAT_UYVY || v == GST_VIDEO_FORMAT_YVYU)
            f.bitsPerPixel = 16;
        else if (v == GST_VIDEO_FORMAT_I420 || v == GST_VIDEO_FORMAT_YV12 || v == GST_VIDEO_FORMAT_NV12 ||
                 v == GST_VIDEO_FORMAT_NV21)
            f.bitsPerPixel = 12;
        else
            f.bitsPerPixel = GST_VIDEO_FORMAT_INFO_PSTRIDE(info, 0) * 8;
    }
    // Other media (a compressed stream) keep no pixel size: nothing the
    // grabber takes.
    f.caps = GStr(gst_structure_to_string(s));
    *format = f;
    return true;
}

GstDeviceSource::GstDeviceSource(CameraInfo info, GstDevice* device, GstElement* element)
    : m_info(std::move(info)), m_device(GST_DEVICE(gst_object_ref(device))), m_element(element)
{
}

bool GstDeviceSource::Formats(std::vector<VideoFormat>* formats)
{
    CapsPtr caps = OfferedCaps();
    if (!caps) {
        PadPtr pad(gst_element_get_static_pad(m_element.get(), "src"));
        if (pad)
            caps.reset(gst_pad_query_caps(pad.get(), nullptr));
    }
    if (!caps)
        return false;
    formats->clear();
    for (guint i = 0; i < gst_caps_get_size(caps.get()); ++i) {
        VideoFormat format;
        if (FormatFromStructure(gst_caps_get_structure(caps.get(), i), &format))
            formats->push_back(std::move(format));
    }
    return true;
}

std::string GstDeviceSource::V4l2DevicePath()
{
    return V4l2Path(m_device.get());
}

CapsPtr GstDeviceSource::OfferedCaps()
{
    return CapsPtr(gst_device_get_caps(m_device.get()));
}

void SetSourceFactory(CameraKind kind, SourceFactory factory)
{
    Factories()[kind] = std::move(factory);
}

const SourceFactory& GetSourceFactory(CameraKind kind)
{
    static const SourceFactory none;
    auto it = Factories().find(kind);
    return it == Factories().end() ? none : it->second;
}

std::shared_ptr<CaptureSystem> MakeGstCaptureSystem()
{
    return std::make_shared<GstCaptureSystem>();
}

CaptureSystem& GetCaptureSystem()
{
    if (!Installed())
        Installed() = MakeGstCaptureSystem();
    return *Installed();
}

void SetCaptureSystem(std::shared_ptr<CaptureSystem> system)
{
    Installed() = std::move(system);
}

} // namespace platform
