/*
 * Plays a capture platform by the switches of a FakeWorld, without any real device or frame. The
 * system lists and opens the world's cameras, the session takes a source and a grabber, links them
 * and reports a frame size, and what is asked on the way is written back to the world. All objects
 * hold references to the same world, so a test can flip a switch while a camera is open, and the
 * world must outlive them.
 */
#include "FakeCapture.h"

using namespace platform;

namespace {

class FakeDialogs : public CameraDialogs {
public:
    FakeDialogs(FakeWorld& w, const FakeWorld::Device& d) : m_world(w), m_device(d) {}
    bool Has(Which which) override { return which == Which::Source ? m_device.sourceDialog : m_device.formatDialog; }
    void Show(Which which, QWidget*) override
    {
        m_world.calls.push_back(which == Which::Source ? "Dialog 1" : "Dialog 2");
    }
    FakeWorld& m_world;
    // A reference into the world's device list, not a copy: changes to the device show at once,
    // and the list must not be resized while this object lives.
    const FakeWorld::Device& m_device;
};

class FakeSource : public CameraSource {
public:
    FakeSource(FakeWorld& w, const FakeWorld::Device& d, CameraInfo info) : m_world(w), m_device(d), m_info(std::move(info)) {}
    const CameraInfo& Info() const override { return m_info; }
    // Two different answers: unreadable formats return false, while late formats return true with
    // an empty list, to be told apart through FormatsBeforePlaying.
    bool Formats(std::vector<VideoFormat>* formats) override
    {
        if (m_device.noFormats)
            return false;
        *formats = m_device.lateFormats ? std::vector<VideoFormat>{} : m_device.formats;
        return true;
    }
    bool FormatsBeforePlaying() override { return !m_device.lateFormats; }
    std::shared_ptr<CameraDialogs> Dialogs() override
    {
        if (!m_device.hasDialogs)
            return nullptr;
        return std::make_shared<FakeDialogs>(m_world, m_device);
    }
    FakeWorld& m_world;
    const FakeWorld::Device& m_device;
    CameraInfo m_info;
};

class FakeSession : public CaptureSession {
public:
    explicit FakeSession(FakeWorld& w) : m_world(w) {}
    bool AddSource(const std::shared_ptr<CameraSource>& source) override
    {
        if (m_world.addSourceFails || !source)
            return false;
        // Only a source opened by this fake fits, since Link reads its device; another kind gives
        // a null cast and so a failure.
        m_source = std::dynamic_pointer_cast<FakeSource>(source);
        return m_source != nullptr;
    }
    bool AddGrabber(FrameCallback* callback) override
    {
        // Creating and adding the grabber are one call here, so both switches end in the same
        // failure.
        if (m_world.createGrabberFails || m_world.addGrabberFails || !callback)
            return false;
        m_grabber = true;
        return true;
    }
    bool SetFormat(const VideoFormat& format) override
    {
        // Recorded before the answer, so a test can see the format even when it is refused.
        m_world.accepted = format;
        return !m_world.formatRefused && !m_world.formatUnpinned;
    }
    bool Link() override
    {
        // Needs AddSource and AddGrabber to have succeeded before. The frame size is settled here:
        // that of the accepted format if it has one, else the device's own, as for a camera with
        // late formats, 320 by 240 unless the test sets another.
        if (!m_source || !m_grabber || m_world.linkFails)
            return false;
        m_width = m_world.accepted.Sized() ? m_world.accepted.width : m_source->m_device.width;
        m_height = m_world.accepted.Sized() ? m_world.accepted.height : m_source->m_device.height;
        return true;
    }
    bool AddLiveView(PreviewTarget* target, int, int) override
    {
        return target && !m_world.liveViewFails && !m_world.noPaneTarget;
    }
    // Shares the live view's failure switch but not noPaneTarget, which concerns only a view with
    // a place to draw.
    bool Discard() override { return !m_world.liveViewFails; }
    bool FrameSize(int* width, int* height) override
    {
        if (m_world.noFrameSize)
            return false;
        *width = m_width;
        *height = m_height;
        return true;
    }
    // The callback is dropped: this fake never reports an event.
    void SetEventCallback(std::function<void(const CaptureEvent&)>) override {}
    bool Run() override
    {
        m_world.calls.push_back("Run");
        return !m_world.runFails;
    }
    bool Pause() override
    {
        m_world.calls.push_back("Pause");
        return true;
    }
    bool Stop() override
    {
        m_world.calls.push_back("Stop");
        return true;
    }
    void SetLiveViewVisible(bool) override {}

    FakeWorld& m_world;
    std::shared_ptr<FakeSource> m_source;
    bool m_grabber = false;
    int m_width = 0, m_height = 0;
};

class FakeSystem : public CaptureSystem {
public:
    explicit FakeSystem(FakeWorld& w) : m_world(w) {}
    bool ListCameras(std::vector<CameraInfo>* cameras) override
    {
        // Returns before the list is touched, so a failed listing leaves the caller's cameras as
        // they were.
        if (m_world.noCameraList)
            return false;
        cameras->clear();
        for (size_t i = 0; i < m_world.devices.size(); ++i) {
            const FakeWorld::Device& d = m_world.devices[i];
            // Named as GStreamer's devices are: the description, else the display name.
            const std::string name = d.description.empty() ? d.friendly : d.description;
            if (!d.listed || name.empty())
                continue;
            CameraInfo info;
            info.name = name;
            // The id comes from the place in devices, not in the list. With the second of three
            // cameras nameless and no paths set, the third is listed second but keeps the id
            // fake#2, which OpenCamera finds again.
            info.id = Id(i);
            cameras->push_back(info);
        }
        return true;
    }
    std::shared_ptr<CameraSource> OpenCamera(const CameraInfo& camera) override
    {
        for (size_t i = 0; i < m_world.devices.size(); ++i) {
            const FakeWorld::Device& d = m_world.devices[i];
            // A camera that does not open is passed over like one with another id; the loop then
            // ends in nullptr and openedDevice keeps its earlier value.
            if (Id(i) != camera.id || !d.opens)
                continue;
            m_world.openedDevice = static_cast<int>(i);
            return std::make_shared<FakeSource>(m_world, d, camera);
        }
        return nullptr;
    }
    std::shared_ptr<CaptureSession> CreateSession() override
    {
        if (m_world.noSession)
            return nullptr;
        // Counts only sessions handed out; a refused one returns above.
        ++m_world.sessionsCreated;
        return std::make_shared<FakeSession>(m_world);
    }
    // Unique, as the system's ids are: twins without a path by their turn.
    std::string Id(size_t i) const
    {
        const std::string& path = m_world.devices[i].path;
        return path.empty() ? "fake#" + std::to_string(i) : path;
    }
    FakeWorld& m_world;
};

} // namespace

std::shared_ptr<CaptureSystem> MakeFakeCaptureSystem(FakeWorld& world)
{
    return std::make_shared<FakeSystem>(world);
}

VideoFormat Rgb(int width, int height, const std::string& tag)
{
    VideoFormat f;
    f.media = "video/x-raw";
    f.pixels = "BGR";
    f.width = width;
    f.height = height;
    f.bitsPerPixel = 24;
    f.caps = tag;
    return f;
}

// Starts from the 24-bit format and replaces only the pixel layout and depth, so media, size and
// tag are filled in alike.
VideoFormat Yuy2(int width, int height, const std::string& tag)
{
    VideoFormat f = Rgb(width, height, tag);
    f.pixels = "YUY2";
    f.bitsPerPixel = 16;
    return f;
}
