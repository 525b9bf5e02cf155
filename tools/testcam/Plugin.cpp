// The virtual cameras as a GStreamer plugin, for trying the program without a
// webcam: GST_PLUGIN_PATH=build/tools/testcam build/vornetcam
#include "TestCamInternal.h"
#include "res/Version.h"

namespace {

gboolean PluginInit(GstPlugin* plugin)
{
    if (testcam::CurrentCameraIds().empty())
        testcam::SetCameras(testcam::DefaultCameras());
    return gst_element_register(plugin, "testcamsrc", GST_RANK_NONE, testcam::TestCamSrcGetType()) &&
           gst_device_provider_register(plugin, "testcamdeviceprovider", GST_RANK_PRIMARY + 10,
                                        testcam::TestCamProviderGetType());
}

} // namespace

#define PACKAGE "vornetcam"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, testcam, "Virtual test cameras", PluginInit, VORNETCAM_VERSION,
                  "GPL", "vornetcam", "https://localhost/vornetcam")
