// The device provider of the virtual cameras and its devices.
#include "TestCamInternal.h"

namespace testcam {

namespace {

// GObject allocates this as plain C memory, and the casts between GstDevice and TestCamDevice work
// only while `parent` is the first member.
struct TestCamDevice {
    GstDevice parent;
    int cameraId;
};

struct TestCamDeviceClass {
    GstDeviceClass parent_class;
};

struct TestCamProvider {
    GstDeviceProvider parent;
};

struct TestCamProviderClass {
    GstDeviceProviderClass parent_class;
};

G_DEFINE_TYPE(TestCamDevice, test_cam_device, GST_TYPE_DEVICE)
G_DEFINE_TYPE(TestCamProvider, test_cam_provider, GST_TYPE_DEVICE_PROVIDER)

GstElement* CreateElement(GstDevice* device, const gchar* name)
{
    GstElement* element = gst_element_factory_make("testcamsrc", name);
    // The id picks the exact camera, which a name could not do for twins. The element is null if
    // the source type was not registered.
    if (element)
        g_object_set(element, "camera-id", reinterpret_cast<TestCamDevice*>(device)->cameraId, nullptr);
    return element;
}

void test_cam_device_class_init(TestCamDeviceClass* klass)
{
    GST_DEVICE_CLASS(klass)->create_element = CreateElement;
}

void test_cam_device_init(TestCamDevice* self)
{
    // Matches no camera until Probe sets the real id.
    self->cameraId = -1;
}

GList* Probe(GstDeviceProvider*)
{
    GList* devices = nullptr;
    for (int id : CurrentCameraIds()) {
        Camera camera;
        // An unplugged camera is left out of this listing but keeps its id, so it comes back under
        // the same one.
        if (!CameraById(id, &camera) || !Present(camera))
            continue;
        GstCaps* caps = CameraCaps(camera);
        const std::string deviceId = "testcam:" + camera.name;
        // Twins share device.id, since it is built from the name; testcam.id still differs.
        GstStructure* props = gst_structure_new("testcam-device-properties", "testcam.id", G_TYPE_INT, id, "device.id",
                                                G_TYPE_STRING, deviceId.c_str(), nullptr);
        // Where it is plugged in, as the V4L2 provider tells it.
        if (!camera.port.empty())
            gst_structure_set(props, "device.bus_path", G_TYPE_STRING, camera.port.c_str(), nullptr);
        if (!camera.v4l2Path.empty())
            gst_structure_set(props, "api.v4l2.path", G_TYPE_STRING, camera.v4l2Path.c_str(), nullptr);
        auto* device = static_cast<TestCamDevice*>(g_object_new(test_cam_device_get_type(), "display-name",
            camera.name.c_str(), "device-class", "Video/Source", "caps", caps, "properties", props, nullptr));
        // Not a GObject property, so it has to be set after construction and before the device is
        // handed out.
        device->cameraId = id;
        // The device holds its own caps reference and its own copy of the properties, so the local
        // ones are released.
        gst_caps_unref(caps);
        gst_structure_free(props);
        devices = g_list_append(devices, device);
    }
    return devices;
}

void test_cam_provider_class_init(TestCamProviderClass* klass)
{
    GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
    // With no start or stop method the provider can only be probed: it posts no messages when a
    // presence file comes or goes, and a change shows at the next probe.
    provider->probe = Probe;
    gst_device_provider_class_set_static_metadata(provider, "Virtual camera provider", "Source/Video",
                                                  "Lists the virtual test cameras", "vornetcam");
}

void test_cam_provider_init(TestCamProvider*)
{
}

} // namespace

// G_DEFINE_TYPE makes its get_type function static, so this wrapper is what other files call.
GType TestCamProviderGetType()
{
    return test_cam_provider_get_type();
}

GType TestCamDeviceGetType()
{
    return test_cam_device_get_type();
}

} // namespace testcam
