// Builds GStreamer's plugin registry for a test's environment and exits.
// Building it loads every plugin installed into the process that builds it
// (in-process, as the tests must: a sanitizer build of the virtual cameras
// cannot be loaded by GStreamer's plugin scanner). Done here, the program
// under test finds the registry ready and maps only the plugins it uses.
#include <gst/gst.h>

int main(int argc, char** argv)
{
    GError* error = nullptr;
    if (!gst_init_check(&argc, &argv, &error)) {
        g_printerr("%s\n", error && error->message ? error->message : "GStreamer did not start");
        g_clear_error(&error);
        return 1;
    }
    return 0;
}
