// Device discovery and the capture device's filter over GStreamer.
#include "platform/capture/GstCaptureObjects.h"

#include <algorithm>
#include <climits>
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

class GstPropertyBag : public PropertyBag {
public:
    explicit GstPropertyBag(GstDevice* device) : m_device(GST_DEVICE(gst_object_ref(device))) {}
    HRESULT Read(const std::string& name, std::string* value) override
    {
        std::string text;
        if (name == "FriendlyName")
            text = GStr(gst_device_get_display_name(m_device.get()));
        else if (name == "Description")
            text = StringProperty(m_device.get(), "device.description");
        else if (name == "DevicePath")
            text = StableId(m_device.get());
        if (text.empty())
            return E_FAIL;
        *value = text;
        return S_OK;
    }

private:
    DevicePtr m_device;
};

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

class GstDeviceMoniker : public DeviceMoniker {
public:
    explicit GstDeviceMoniker(GstDevice* device) : m_device(GST_DEVICE(gst_object_ref(device))) {}
    HRESULT BindToStorage(std::shared_ptr<PropertyBag>* bag) override
    {
        *bag = std::make_shared<GstPropertyBag>(m_device.get());
        return S_OK;
    }
    HRESULT BindToObject(std::shared_ptr<CaptureFilter>* filter) override
    {
        filter->reset();
        GstElement* element = gst_device_create_element(m_device.get(), nullptr);
        if (!element)
            return E_FAIL;
        gst_object_ref_sink(element);
        PreparePipeWireSource(element);
        *filter = std::make_shared<GstSourceFilter>(m_device.get(), element);
        return S_OK;
    }

private:
    DevicePtr m_device;
};

class GstMonikerEnumerator : public MonikerEnumerator {
public:
    explicit GstMonikerEnumerator(std::vector<DevicePtr> devices) : m_devices(std::move(devices)) {}
    HRESULT Reset() override
    {
        m_next = 0;
        return S_OK;
    }
    HRESULT Next(std::shared_ptr<DeviceMoniker>* moniker) override
    {
        if (m_next >= m_devices.size()) {
            moniker->reset();
            return S_FALSE;
        }
        *moniker = std::make_shared<GstDeviceMoniker>(m_devices[m_next++].get());
        return S_OK;
    }

private:
    std::vector<DevicePtr> m_devices;
    size_t m_next = 0;
};

class GstDeviceEnumerator : public DeviceEnumerator {
public:
    HRESULT CreateVideoInputEnumerator(std::shared_ptr<MonikerEnumerator>* devices) override
    {
        devices->reset();
        ObjectPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
        gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
        GList* list = gst_device_monitor_get_devices(monitor.get());
        std::vector<DevicePtr> found;
        std::vector<std::string> nodes;
        for (GList* l = list; l; l = l->next) {
            DevicePtr device(GST_DEVICE(l->data));
            // Screen casts are video sources too, but not cameras.
            if (StringProperty(device.get(), "media.role") == "Screen")
                continue;
            // A camera that two providers report (V4L2 and PipeWire) is listed once.
            const std::string node = V4l2Path(device.get());
            if (!node.empty()) {
                if (std::find(nodes.begin(), nodes.end(), node) != nodes.end())
                    continue;
                nodes.push_back(node);
            }
            found.push_back(std::move(device));
        }
        g_list_free(list);
        if (found.empty())
            return S_FALSE;
        *devices = std::make_shared<GstMonikerEnumerator>(std::move(found));
        return S_OK;
    }
};

class GstCaptureSystem : public CaptureSystem {
public:
    GstCaptureSystem() { m_ready = gst_init_check(nullptr, nullptr, nullptr); }
    HRESULT CreateDeviceEnumerator(std::shared_ptr<DeviceEnumerator>* enumerator) override
    {
        enumerator->reset();
        if (!m_ready)
            return E_FAIL;
        *enumerator = std::make_shared<GstDeviceEnumerator>();
        return S_OK;
    }
    HRESULT CreateFilterGraph(std::shared_ptr<CaptureGraph>* graph) override
    {
        graph->reset();
        if (!m_ready)
            return E_FAIL;
        *graph = std::make_shared<GstCaptureGraph>();
        return S_OK;
    }
    HRESULT CreateSampleGrabber(std::shared_ptr<FrameGrabber>* grabber) override
    {
        grabber->reset();
        if (!m_ready)
            return E_FAIL;
        auto g = std::make_shared<GstFrameGrabber>();
        if (!g->Valid())
            return E_NOINTERFACE;
        *grabber = std::move(g);
        return S_OK;
    }

private:
    bool m_ready = false;
};

class CapsTypeEnumerator : public MediaTypeEnumerator {
public:
    explicit CapsTypeEnumerator(CapsPtr caps) : m_caps(std::move(caps)) {}
    HRESULT Next(MediaType* type) override
    {
        while (m_caps && m_next < gst_caps_get_size(m_caps.get())) {
            const GstStructure* s = gst_caps_get_structure(m_caps.get(), m_next++);
            if (MediaTypeFromStructure(s, type))
                return S_OK;
        }
        return S_FALSE;
    }

private:
    CapsPtr m_caps;
    guint m_next = 0;
};

class NullStreamConfig : public StreamConfig {
public:
    // The connection already carries the chosen format in its caps.
    HRESULT SetFormat(const MediaType&) override { return S_OK; }
};

std::shared_ptr<CaptureSystem>& Installed()
{
    static std::shared_ptr<CaptureSystem> system;
    return system;
}

} // namespace

bool MediaTypeFromStructure(const GstStructure* s, MediaType* type)
{
    int width = 0, height = 0;
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height))
        return false;
    MediaType t;
    t.majorType = "Video";
    t.width = width;
    t.height = height;
    t.planes = 1;
    if (gst_structure_has_name(s, "image/jpeg")) {
        t.subType = "MJPG";
        t.bitCount = 24;
    } else if (gst_structure_has_name(s, "video/x-raw")) {
        const gchar* format = gst_structure_get_string(s, "format");
        const GstVideoFormat f = format ? gst_video_format_from_string(format) : GST_VIDEO_FORMAT_UNKNOWN;
        const GstVideoFormatInfo* info = gst_video_format_get_info(f);
        if (!info || f == GST_VIDEO_FORMAT_UNKNOWN)
            return false;
        t.subType = format;
        if (f == GST_VIDEO_FORMAT_BGR || f == GST_VIDEO_FORMAT_RGB)
            t.bitCount = 24;
        else if (f == GST_VIDEO_FORMAT_YUY2 || f == GST_VIDEO_FORMAT_UYVY || f == GST_VIDEO_FORMAT_YVYU)
            t.bitCount = 16;
        else if (f == GST_VIDEO_FORMAT_I420 || f == GST_VIDEO_FORMAT_YV12 || f == GST_VIDEO_FORMAT_NV12 ||
                 f == GST_VIDEO_FORMAT_NV21)
            t.bitCount = 12;
        else
            t.bitCount = static_cast<uint16_t>(GST_VIDEO_FORMAT_INFO_PSTRIDE(info, 0) * 8);
    } else {
        t.subType = gst_structure_get_name(s);
        t.formatType = FormatType::None;
        t.native = GStr(gst_structure_to_string(s));
        *type = t;
        return true;
    }
    t.formatType = FormatType::VideoInfo;
    t.native = GStr(gst_structure_to_string(s));
    *type = t;
    return true;
}

GstPadPin::GstPadPin(CaptureFilter* owner, GstElement* element, const char* padName, PinDirection direction)
    : m_owner(owner), m_element(element), m_pad(gst_element_get_static_pad(element, padName)), m_direction(direction)
{
}

HRESULT GstPadPin::QueryDirection(PinDirection* direction)
{
    *direction = m_direction;
    return S_OK;
}

HRESULT GstPadPin::EnumMediaTypes(std::shared_ptr<MediaTypeEnumerator>* types)
{
    types->reset();
    CapsPtr caps;
    if (auto* source = dynamic_cast<GstSourceFilter*>(m_owner))
        caps = source->DeviceCaps();
    if (!caps && m_pad)
        caps.reset(gst_pad_query_caps(m_pad.get(), nullptr));
    if (!caps)
        return E_FAIL;
    *types = std::make_shared<CapsTypeEnumerator>(std::move(caps));
    return S_OK;
}

std::shared_ptr<StreamConfig> GstPadPin::QueryStreamConfig()
{
    if (m_direction != PinDirection::Output || !dynamic_cast<GstSourceFilter*>(m_owner))
        return nullptr;
    return std::make_shared<NullStreamConfig>();
}

GstSourceFilter::GstSourceFilter(GstDevice* device, GstElement* element)
    : m_device(GST_DEVICE(gst_object_ref(device)))
{
    m_element.reset(element);
    m_out = std::make_shared<GstPadPin>(this, element, "src", PinDirection::Output);
}

HRESULT GstSourceFilter::EnumPins(std::vector<std::shared_ptr<CapturePin>>* pins)
{
    pins->clear();
    if (static_cast<GstPadPin*>(m_out.get())->Pad())
        pins->push_back(m_out);
    return S_OK;
}

std::string GstSourceFilter::V4l2DevicePath()
{
    return V4l2Path(m_device.get());
}

CapsPtr GstSourceFilter::DeviceCaps() const
{
    return CapsPtr(gst_device_get_caps(m_device.get()));
}

CaptureSystem& GetCaptureSystem()
{
    if (!Installed())
        Installed() = std::make_shared<GstCaptureSystem>();
    return *Installed();
}

void SetCaptureSystem(std::shared_ptr<CaptureSystem> system)
{
    Installed() = std::move(system);
}

} // namespace platform
