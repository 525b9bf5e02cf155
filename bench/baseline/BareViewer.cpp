// The memory baseline of bench/streaming.sh: a minimal Qt Widgets window of
// the main window's size, plus the bare GStreamer pipeline given on the
// command line (its appsink named "sink"), whose frames are pulled and
// dropped. Nothing of the program is linked.
#include <QApplication>
#include <QWidget>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdio>

namespace {

GstFlowReturn OnSample(GstAppSink* sink, gpointer)
{
    if (GstSample* sample = gst_app_sink_pull_sample(sink))
        gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bare_viewer <pipeline with an appsink named sink>\n");
        return 2;
    }
    QWidget window;
    window.resize(515, 358);
    window.show();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(argv[1], &error);
    if (!pipeline) {
        std::fprintf(stderr, "bare_viewer: %s\n", error ? error->message : "no pipeline");
        return 1;
    }
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink")) {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = OnSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, nullptr, nullptr);
        gst_object_unref(sink);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const int status = app.exec();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return status;
}
