// Device discovery and the capture device's filter over GStreamer.
#include "platform/capture/GstCaptureObjects.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

// The camera list. A device provider that is not started probes when asked,
// and PipeWire's probe shares the process's PipeWire connection with our
// running sources, then leaves listeners on it that fire after the probe
// has let go of the connection: a crash or a hang on PipeWire's thread when
// the list is asked while a camera runs (Setup over the live view). Its
// provider is therefore started once and left running for the life of the
// process (stopping it has the same fault); the others still probe, so a
// camera that comes or goes is seen at the next listing as before.
class CameraMonitor {
public:
    static GList* Devices()
    {
        static std::mutex lock;
        static GstDeviceProvider* pipewire = gst_device_provider_factory_get_by_name("pipewiredeviceprovider");
        {
            std::lock_guard<std::mutex> guard(lock);
            // Providers are one per process: the monitor below asks this one.
            if (pipewire && !gst_device_provider_is_started(pipewire)) {
                BusPtr bus(gst_device_provider_get_bus(pipewire));
                gst_bus_set_flushing(bus.get(), TRUE); // nobody reads its news
                gst_device_provider_start(pipewire);
            }
        }
        ObjectPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
        gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
        return gst_device_monitor_get_devices(monitor.get());
    }
};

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
        GList* list = CameraMonitor::Devices();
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
