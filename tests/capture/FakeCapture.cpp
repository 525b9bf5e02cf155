#include "FakeCapture.h"

using namespace platform;

namespace {

class FakeFilter;

class FakePin : public CapturePin {
public:
    FakePin(FakeWorld& w, PinDirection dir, const FakeWorld::Device* device) : m_world(w), m_dir(dir), m_device(device) {}
    HRESULT QueryDirection(PinDirection* d) override
    {
        *d = m_dir;
        return S_OK;
    }
    HRESULT EnumMediaTypes(std::shared_ptr<MediaTypeEnumerator>* types) override;
    std::shared_ptr<StreamConfig> QueryStreamConfig() override;

    FakeWorld& m_world;
    PinDirection m_dir;
    const FakeWorld::Device* m_device;
};

class TypeList : public MediaTypeEnumerator {
public:
    explicit TypeList(std::vector<MediaType> t) : m_types(std::move(t)) {}
    HRESULT Next(MediaType* type) override
    {
        if (m_next >= m_types.size())
            return S_FALSE;
        *type = m_types[m_next++];
        return S_OK;
    }
    std::vector<MediaType> m_types;
    size_t m_next = 0;
};

class Config : public StreamConfig {
public:
    HRESULT SetFormat(const MediaType&) override { return S_OK; }
};

HRESULT FakePin::EnumMediaTypes(std::shared_ptr<MediaTypeEnumerator>* types)
{
    if (!m_device || m_device->noTypeEnumerator)
        return E_NOINTERFACE;
    *types = std::make_shared<TypeList>(m_device->types);
    return S_OK;
}

std::shared_ptr<StreamConfig> FakePin::QueryStreamConfig()
{
    if (!m_device || m_device->noStreamConfig)
        return nullptr;
    return std::make_shared<Config>();
}

class FakeDialogs : public VfwCaptureDialogs {
public:
    FakeDialogs(FakeWorld& w, const FakeWorld::Device& d) : m_world(w), m_device(d) {}
    HRESULT HasDialog(int which) override
    {
        const bool has = which == kSource ? m_device.sourceDialog : which == kFormat ? m_device.formatDialog : false;
        return has ? S_OK : S_FALSE;
    }
    HRESULT ShowDialog(int which, QWidget*) override
    {
        m_world.calls.push_back("Dialog " + std::to_string(which));
        return S_OK;
    }
    FakeWorld& m_world;
    const FakeWorld::Device& m_device;
};

class FakeFilter : public CaptureFilter {
public:
    FakeFilter(FakeWorld& w, const FakeWorld::Device& d)
        : m_world(w), m_device(d), m_out(std::make_shared<FakePin>(w, PinDirection::Output, &d)) {}
    HRESULT EnumPins(std::vector<std::shared_ptr<CapturePin>>* pins) override
    {
        pins->clear();
        if (!m_device.oldStyle || m_inGraph)
            pins->push_back(m_out);
        return S_OK;
    }
    std::shared_ptr<VfwCaptureDialogs> QueryVfwCaptureDialogs() override
    {
        if (!m_device.hasVfwDialogs)
            return nullptr;
        return std::make_shared<FakeDialogs>(m_world, m_device);
    }
    FakeWorld& m_world;
    const FakeWorld::Device& m_device;
    std::shared_ptr<CapturePin> m_out;
    bool m_inGraph = false;
};

class FakeGrabber : public FrameGrabber {
public:
    explicit FakeGrabber(FakeWorld& w)
        : m_world(w), m_in(std::make_shared<FakePin>(w, PinDirection::Input, nullptr)),
          m_out(std::make_shared<FakePin>(w, PinDirection::Output, nullptr)) {}
    HRESULT EnumPins(std::vector<std::shared_ptr<CapturePin>>* pins) override
    {
        *pins = {m_in, m_out};
        return S_OK;
    }
    HRESULT SetMediaType(const MediaType& type) override
    {
        m_world.accepted = type;
        return m_world.setMediaTypeHr;
    }
    HRESULT GetConnectedMediaType(MediaType* type) override
    {
        if (m_world.connectedHr < 0)
            return m_world.connectedHr;
        *type = m_connected;
        return S_OK;
    }
    HRESULT SetBufferSamples(bool) override { return S_OK; }
    HRESULT SetOneShot(bool) override { return S_OK; }
    HRESULT SetCallback(SampleGrabberCallback*, int) override { return S_OK; }
    FakeWorld& m_world;
    std::shared_ptr<CapturePin> m_in, m_out;
    MediaType m_connected;
};

class FakeGraph : public CaptureGraph, public MediaControl, public VideoWindow {
public:
    explicit FakeGraph(FakeWorld& w) : m_world(w) {}
    HRESULT AddFilter(const std::shared_ptr<CaptureFilter>& filter, const std::string& name) override
    {
        const HRESULT hr = name == "Cap" ? m_world.addCapHr : m_world.addGrabberHr;
        if (hr < 0)
            return hr;
        if (auto* f = dynamic_cast<FakeFilter*>(filter.get()))
            f->m_inGraph = true, m_cap = f;
        if (auto* g = dynamic_cast<FakeGrabber*>(filter.get()))
            m_grabber = g;
        m_filters.push_back(filter);
        return S_OK;
    }
    HRESULT Connect(CapturePin* out, CapturePin* in) override
    {
        if (!out || !in || !m_cap || !m_grabber)
            return E_FAIL;
        if (m_world.connectHr < 0)
            return m_world.connectHr;
        MediaType t = m_world.accepted;
        t.formatType = FormatType::VideoInfo;
        if (m_world.accepted.formatType != FormatType::VideoInfo) {
            t.width = m_cap->m_device.width;
            t.height = m_cap->m_device.height;
        }
        t.bitCount = 24;
        m_grabber->m_connected = t;
        return S_OK;
    }
    HRESULT Render(CapturePin* out) override { return out ? m_world.renderHr : E_FAIL; }
    HRESULT Discard(CapturePin* out) override { return out ? m_world.renderHr : E_FAIL; }
    MediaControl* QueryMediaControl() override { return this; }
    VideoWindow* QueryVideoWindow() override { return m_world.noVideoWindow ? nullptr : this; }
    void SetStreamErrorCallback(std::function<void(const std::string&)>) override {}
    HRESULT Run() override
    {
        m_world.calls.push_back("Run");
        return m_world.runHr;
    }
    HRESULT Pause() override
    {
        m_world.calls.push_back("Pause");
        return S_OK;
    }
    HRESULT Stop() override
    {
        m_world.calls.push_back("Stop");
        return S_OK;
    }
    HRESULT put_Owner(PreviewTarget*) override { return S_OK; }
    HRESULT put_Width(long) override { return S_OK; }
    HRESULT put_Height(long) override { return S_OK; }
    HRESULT put_Visible(long) override { return S_OK; }

    FakeWorld& m_world;
    std::vector<std::shared_ptr<CaptureFilter>> m_filters;
    FakeFilter* m_cap = nullptr;
    FakeGrabber* m_grabber = nullptr;
};

class FakeBag : public PropertyBag {
public:
    explicit FakeBag(const FakeWorld::Device& d) : m_device(d) {}
    HRESULT Read(const std::string& name, std::string* value) override
    {
        const std::string& v = name == "Description" ? m_device.description
                               : name == "DevicePath" ? m_device.path
                                                      : m_device.friendly;
        if (v.empty())
            return E_FAIL;
        *value = v;
        return S_OK;
    }
    const FakeWorld::Device& m_device;
};

class FakeMoniker : public DeviceMoniker {
public:
    FakeMoniker(FakeWorld& w, int index) : m_world(w), m_index(index) {}
    HRESULT BindToStorage(std::shared_ptr<PropertyBag>* bag) override
    {
        const auto& d = m_world.devices[static_cast<size_t>(m_index)];
        if (!d.hasBag)
            return E_FAIL;
        *bag = std::make_shared<FakeBag>(d);
        return S_OK;
    }
    HRESULT BindToObject(std::shared_ptr<CaptureFilter>* filter) override
    {
        const auto& d = m_world.devices[static_cast<size_t>(m_index)];
        if (!d.binds)
            return E_FAIL;
        *filter = std::make_shared<FakeFilter>(m_world, d);
        m_world.boundDevice = m_index;
        return S_OK;
    }
    FakeWorld& m_world;
    int m_index;
};

class FakeMonikers : public MonikerEnumerator {
public:
    explicit FakeMonikers(FakeWorld& w) : m_world(w) {}
    HRESULT Reset() override
    {
        m_next = 0;
        return S_OK;
    }
    HRESULT Next(std::shared_ptr<DeviceMoniker>* moniker) override
    {
        if (m_next >= static_cast<int>(m_world.devices.size()))
            return S_FALSE;
        *moniker = std::make_shared<FakeMoniker>(m_world, m_next++);
        return S_OK;
    }
    FakeWorld& m_world;
    int m_next = 0;
};

class FakeDeviceEnum : public DeviceEnumerator {
public:
    explicit FakeDeviceEnum(FakeWorld& w) : m_world(w) {}
    HRESULT CreateVideoInputEnumerator(std::shared_ptr<MonikerEnumerator>* devices) override
    {
        if (m_world.noClassEnumerator || m_world.devices.empty())
            return S_FALSE;
        *devices = std::make_shared<FakeMonikers>(m_world);
        return S_OK;
    }
    FakeWorld& m_world;
};

class FakeSystem : public CaptureSystem {
public:
    explicit FakeSystem(FakeWorld& w) : m_world(w) {}
    HRESULT CreateDeviceEnumerator(std::shared_ptr<DeviceEnumerator>* e) override
    {
        if (m_world.noDeviceEnumerator)
            return E_FAIL;
        *e = std::make_shared<FakeDeviceEnum>(m_world);
        return S_OK;
    }
    HRESULT CreateFilterGraph(std::shared_ptr<CaptureGraph>* g) override
    {
        if (m_world.noGraph)
            return E_FAIL;
        ++m_world.graphsCreated;
        *g = std::make_shared<FakeGraph>(m_world);
        return S_OK;
    }
    HRESULT CreateSampleGrabber(std::shared_ptr<FrameGrabber>* g) override
    {
        if (m_world.createGrabberHr < 0)
            return m_world.createGrabberHr;
        *g = std::make_shared<FakeGrabber>(m_world);
        return S_OK;
    }
    FakeWorld& m_world;
};

} // namespace

std::shared_ptr<CaptureSystem> MakeFakeCaptureSystem(FakeWorld& world)
{
    return std::make_shared<FakeSystem>(world);
}

MediaType Rgb(int width, int height, const std::string& tag)
{
    MediaType t;
    t.majorType = "Video";
    t.subType = "RGB24";
    t.formatType = FormatType::VideoInfo;
    t.width = width;
    t.height = height;
    t.planes = 1;
    t.bitCount = 24;
    t.native = tag;
    return t;
}

MediaType Yuy2(int width, int height, const std::string& tag)
{
    MediaType t = Rgb(width, height, tag);
    t.subType = "YUY2";
    t.bitCount = 16;
    return t;
}
