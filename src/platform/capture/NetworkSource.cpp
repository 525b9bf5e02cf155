// Network cameras as GStreamer bins: RTSP, HTTP MJPEG streams, snapshot URLs.
#include "platform/capture/NetworkSource.h"

#include "platform/capture/GstHandles.h"
#include "platform/capture/NetworkAddress.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

using namespace gsthandle;

namespace {

// What is kept for the next grab is bounded: a camera with a key frame every
// few minutes (or none) must not fill the memory. Past the bound the next
// grab waits for the next key frame instead.
constexpr size_t kKeptBytesLimit = 32u << 20;
constexpr size_t kKeptFramesLimit = 1500;
// How often silence is looked for, and a stopping snapshot fetch noticed.
constexpr auto kTick = std::chrono::milliseconds(100);

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

guint64 Microseconds(std::chrono::milliseconds ms)
{
    return static_cast<guint64>(ms.count()) * 1000u;
}

guint WholeSeconds(std::chrono::milliseconds ms)
{
    return static_cast<guint>(std::max<int64_t>(1, (ms.count() + 999) / 1000));
}

// The decoder GStreamer ranks first for `caps`: avdec_h264 (gstreamer1.0-libav)
// before openh264dec where both are installed.
ElementPtr MakeDecoder(const char* mediaType, const char* name)
{
    CapsPtr caps(gst_caps_new_empty_simple(mediaType));
    GList* all = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, GST_RANK_MARGINAL);
    GList* fit = gst_element_factory_list_filter(all, caps.get(), GST_PAD_SINK, FALSE);
    fit = g_list_sort(fit, gst_plugin_feature_rank_compare_func);
    ElementPtr decoder;
    for (GList* f = fit; f && !decoder; f = f->next) {
        GstElement* e = gst_element_factory_create(GST_ELEMENT_FACTORY(f->data), name);
        if (e)
            decoder.reset(GST_ELEMENT(gst_object_ref_sink(e)));
    }
    gst_plugin_feature_list_free(fit);
    gst_plugin_feature_list_free(all);
    return decoder;
}

void SetLogin(GstElement* element, const NetworkSource::Options& options)
{
    if (options.username.empty() && options.password.empty())
        return;
    g_object_set(element, "user-id", options.username.c_str(), "user-pw", options.password.c_str(), nullptr);
}

ElementPtr MakeHttpSource(const NetworkSource::Options& options, const char* name)
{
    ElementPtr http = MakeElement("souphttpsrc", name);
    if (!http)
        return http;
    g_object_set(http.get(), "location", options.address.c_str(), "timeout", WholeSeconds(options.silenceLimit),
                 "retries", 0, "keep-alive", FALSE, nullptr);
    SetLogin(http.get(), options);
    return http;
}

void PostError(GstElement* poster, GstObject* source, GQuark domain, gint code, const std::string& text,
               const std::string& debug)
{
    GError* error = g_error_new_literal(domain, code, text.c_str());
    gst_element_post_message(poster, gst_message_new_error(source, error, debug.c_str()));
    g_error_free(error);
}

// The source's bin: a GstBin that adds the camera's address (without the
// login) to the debug text of its elements' errors and warnings, when they
// do not name it: rtspsrc's "Unauthorized (401)" says whom only so.
struct NetcamBin {
    GstBin parent;
    gchar* address;
};
struct NetcamBinClass {
    GstBinClass parent;
};

G_DEFINE_TYPE(NetcamBin, netcam_bin, GST_TYPE_BIN)

void netcam_bin_handle_message(GstBin* bin, GstMessage* message)
{
    const gchar* address = reinterpret_cast<NetcamBin*>(bin)->address;
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (address && (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING)) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        if (type == GST_MESSAGE_ERROR)
            gst_message_parse_error(message, &error, &debug);
        else
            gst_message_parse_warning(message, &error, &debug);
        if (!debug || !std::strstr(debug, address)) {
            const std::string text = (debug ? std::string(debug) + " " : std::string()) + "(" + address + ")";
            GstObject* src = GST_MESSAGE_SRC(message);
            GstMessage* named = type == GST_MESSAGE_ERROR ? gst_message_new_error(src, error, text.c_str())
                                                          : gst_message_new_warning(src, error, text.c_str());
            gst_message_unref(message);
            message = named;
        }
        g_error_free(error);
        g_free(debug);
    }
    GST_BIN_CLASS(netcam_bin_parent_class)->handle_message(bin, message);
}

void netcam_bin_finalize(GObject* object)
{
    g_free(reinterpret_cast<NetcamBin*>(object)->address);
    G_OBJECT_CLASS(netcam_bin_parent_class)->finalize(object);
}

void netcam_bin_class_init(NetcamBinClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = netcam_bin_finalize;
    GST_BIN_CLASS(klass)->handle_message = netcam_bin_handle_message;
}

void netcam_bin_init(NetcamBin* self)
{
    self->address = nullptr;
}

GstElement* NewNetcamBin(const std::string& address)
{
    auto* bin = static_cast<NetcamBin*>(g_object_new(netcam_bin_get_type(), "name", "netcam", nullptr));
    bin->address = g_strdup(address.c_str());
    return GST_ELEMENT(bin);
}

} // namespace

struct NetworkSource::Private {
    Kind kind;
    Options options;
    std::string displayed;
    ElementPtr bin;
    GstElement* source = nullptr; // rtspsrc, souphttpsrc or appsrc, inside the bin
    GstElement* decoder = nullptr;
    PadPtr decoderSink;
    std::vector<std::pair<PadPtr, gulong>> probes;

    // The gate before the decoder, on the streaming thread.
    std::mutex gateMutex;
    std::deque<GstBuffer*> kept; // since the last key frame, the key frame first
    size_t keptBytes = 0;
    bool passing = false;
    GstClockTime dropBefore = GST_CLOCK_TIME_NONE;
    // Wants are numbered: the gate answers the newest (passSeq) with the
    // pictures from dropBefore on, and the first of them serves it.
    uint64_t wantSeq = 0;
    uint64_t passSeq = 0;
    uint64_t servedSeq = 0;
    int64_t wantDeadline = 0;

    std::atomic<bool> continuous{false};
    std::atomic<uint64_t> decoded{0};
    std::atomic<int64_t> lastData{0};

    // Silence watch and snapshot fetches.
    std::thread worker;
    std::mutex workerMutex;
    std::condition_variable workerWake;
    int wantsPending = 0;
    bool stopping = false;

    // With gateMutex held.
    bool Decoding() const { return continuous.load() || (servedSeq != wantSeq && SteadyNs() < wantDeadline); }

    void AddProbe(GstPad* pad, GstPadProbeType type, GstPadProbeCallback callback)
    {
        const gulong id = gst_pad_add_probe(pad, type, callback, this, nullptr);
        probes.emplace_back(PadPtr(GST_PAD(gst_object_ref(pad))), id);
    }

    void ClearKept()
    {
        for (GstBuffer* b : kept)
            gst_buffer_unref(b);
        kept.clear();
        keptBytes = 0;
    }

    void Keep(GstBuffer* buffer, bool key)
    {
        if (key)
            ClearKept();
        else if (kept.empty())
            return; // nothing decodable before the next key frame
        kept.push_back(gst_buffer_ref(buffer));
        keptBytes += gst_buffer_get_size(buffer);
        if (keptBytes > kKeptBytesLimit || kept.size() > kKeptFramesLimit)
            ClearKept();
    }

    // Compressed frames on their way to the decoder.
    static GstPadProbeReturn OnCompressed(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        auto* d = static_cast<Private*>(self);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        std::vector<GstBuffer*> replay;
        bool pass = false, starting = false;
        {
            std::lock_guard lock(d->gateMutex);
            const bool decoding = d->Decoding();
            if (decoding && !d->passing && (key || !d->kept.empty())) {
                d->passing = starting = true;
                // Pictures of the kept frames are older than the grab.
                d->dropBefore = GST_BUFFER_PTS(buffer);
                d->passSeq = d->wantSeq;
                if (!key)
                    for (GstBuffer* b : d->kept)
                        replay.push_back(gst_buffer_ref(b));
            } else if (decoding && d->passing && d->passSeq != d->wantSeq) {
                // A new want while decoding: only pictures from here on answer it.
                d->dropBefore = GST_BUFFER_PTS(buffer);
                d->passSeq = d->wantSeq;
            }
            if (!decoding)
                d->passing = false;
            d->Keep(buffer, key);
            pass = d->passing;
        }
        // The decoder gets every reference the newest frame needs, from the
        // last key frame on, before it.
        for (size_t i = 0; i < replay.size(); ++i) {
            GstBuffer* b = replay[i];
            if (i == 0) {
                b = gst_buffer_make_writable(b);
                GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DISCONT);
            }
            gst_pad_chain(d->decoderSink.get(), b);
        }
        if (!pass)
            return GST_PAD_PROBE_DROP;
        if (starting && replay.empty()) {
            buffer = gst_buffer_make_writable(buffer);
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
        }
        return GST_PAD_PROBE_OK;
    }

    static GstPadProbeReturn OnDecoded(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        auto* d = static_cast<Private*>(self);
        d->decoded.fetch_add(1);
        const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
        std::lock_guard lock(d->gateMutex);
        if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(d->dropBefore) && pts < d->dropBefore)
            return GST_PAD_PROBE_DROP;
        d->servedSeq = d->passSeq;
        return GST_PAD_PROBE_OK;
    }

    static GstPadProbeReturn OnData(GstPad*, GstPadProbeInfo*, gpointer self)
    {
        static_cast<Private*>(self)->lastData.store(SteadyNs());
        return GST_PAD_PROBE_OK;
    }

    // Puts `decoder` behind `feed` with the gate between, and shows its
    // output as the bin's "src" pad.
    bool AttachDecoder(GstPad* feed, GstElement* decoderElement)
    {
        decoder = decoderElement;
        decoderSink.reset(gst_element_get_static_pad(decoder, "sink"));
        PadPtr decoderSrc(gst_element_get_static_pad(decoder, "src"));
        AddProbe(decoderSrc.get(), GST_PAD_PROBE_TYPE_BUFFER, OnDecoded);
        AddProbe(feed, GST_PAD_PROBE_TYPE_BUFFER, OnCompressed);
        GstPad* ghost = gst_ghost_pad_new("src", decoderSrc.get());
        gst_pad_set_active(ghost, TRUE);
        return gst_element_add_pad(bin.get(), ghost) && GST_PAD_LINK_SUCCESSFUL(gst_pad_link(feed, decoderSink.get()));
    }

    // RTSP: only video is asked for.
    static gboolean OnSelectStream(GstElement*, guint, GstCaps* caps, gpointer)
    {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        const gchar* media = s ? gst_structure_get_string(s, "media") : nullptr;
        return media && g_str_equal(media, "video");
    }

    static void OnRtspPad(GstElement*, GstPad* pad, gpointer self)
    {
        auto* d = static_cast<Private*>(self);
        d->AddProbe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), OnData);
        CapsPtr caps(gst_pad_get_current_caps(pad));
        if (!caps)
            caps.reset(gst_pad_query_caps(pad, nullptr));
        const GstStructure* s = gst_caps_get_structure(caps.get(), 0);
        const gchar* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
        const std::string name = encoding ? encoding : "";
        GstElement* depay = gst_bin_get_by_name(GST_BIN(d->bin.get()), "netcam-depay");
        if (depay) {
            // Again after a retry: the chain is there already.
            PadPtr sink(gst_element_get_static_pad(depay, "sink"));
            gst_object_unref(depay);
            if (!gst_pad_is_linked(sink.get()))
                gst_pad_link(pad, sink.get());
            return;
        }
        d->BuildRtspChain(pad, name);
    }

    void BuildRtspChain(GstPad* pad, const std::string& encoding)
    {
        const char *depayName = nullptr, *parserName = nullptr, *media = nullptr, *codec = nullptr;
        if (encoding == "H264") {
            depayName = "rtph264depay", parserName = "h264parse", media = "video/x-h264", codec = "H.264";
        } else if (encoding == "H265") {
            depayName = "rtph265depay", parserName = "h265parse", media = "video/x-h265", codec = "H.265";
        } else if (encoding == "JPEG") {
            depayName = "rtpjpegdepay", media = "image/jpeg", codec = "MJPEG";
        } else {
            PostError(source, GST_OBJECT(source), GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND,
                      "The camera sends video encoded as " + (encoding.empty() ? std::string("unknown") : encoding) +
                          ", which is not supported (H.264, H.265 and MJPEG are)",
                      displayed);
            return;
        }
        ElementPtr depay = MakeElement(depayName, "netcam-depay");
        ElementPtr parser = parserName ? MakeElement(parserName, "netcam-parse") : nullptr;
        ElementPtr dec = MakeDecoder(media, "netcam-decode");
        if (!depay || (parserName && !parser) || !dec) {
            PostError(source, GST_OBJECT(source), GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN,
                      std::string("No ") + codec + " decoder is installed (gstreamer1.0-libav or gstreamer1.0-plugins-bad)",
                      displayed);
            return;
        }
        GstBin* b = GST_BIN(bin.get());
        gst_bin_add(b, GST_ELEMENT(gst_object_ref(depay.get())));
        GstElement* last = depay.get();
        if (parser) {
            // Parameter sets before every key frame, so that decoding can
            // start at any kept key frame.
            g_object_set(parser.get(), "config-interval", -1, nullptr);
            gst_bin_add(b, GST_ELEMENT(gst_object_ref(parser.get())));
            gst_element_link(depay.get(), parser.get());
            last = parser.get();
        }
        gst_bin_add(b, GST_ELEMENT(gst_object_ref(dec.get())));
        PadPtr feed(gst_element_get_static_pad(last, "src"));
        AttachDecoder(feed.get(), dec.get());
        gst_element_sync_state_with_parent(dec.get());
        if (parser)
            gst_element_sync_state_with_parent(parser.get());
        gst_element_sync_state_with_parent(depay.get());
        PadPtr sink(gst_element_get_static_pad(depay.get(), "sink"));
        gst_pad_link(pad, sink.get());
    }

    static void OnMultipartPad(GstElement*, GstPad* pad, gpointer self)
    {
        auto* d = static_cast<Private*>(self);
        if (!gst_pad_is_linked(d->decoderSink.get()))
            gst_pad_link(pad, d->decoderSink.get());
        // Each part is a whole JPEG picture: a key frame of its own.
        d->AddProbe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnCompressed);
    }

    bool BuildHttpStream()
    {
        ElementPtr http = MakeHttpSource(options, "netcam-http");
        ElementPtr demux = MakeElement("multipartdemux", "netcam-demux");
        ElementPtr dec = MakeElement("jpegdec", "netcam-decode");
        if (!http || !demux || !dec)
            return false;
        g_object_set(http.get(), "is-live", TRUE, "do-timestamp", TRUE, nullptr);
        source = http.get();
        GstBin* b = GST_BIN(bin.get());
        gst_bin_add_many(b, GST_ELEMENT(gst_object_ref(http.get())), GST_ELEMENT(gst_object_ref(demux.get())),
                         GST_ELEMENT(gst_object_ref(dec.get())), nullptr);
        if (!gst_element_link(http.get(), demux.get()))
            return false;
        PadPtr httpSrc(gst_element_get_static_pad(http.get(), "src"));
        AddProbe(httpSrc.get(), GST_PAD_PROBE_TYPE_BUFFER, OnData);
        decoder = dec.get();
        decoderSink.reset(gst_element_get_static_pad(dec.get(), "sink"));
        PadPtr decoderSrc(gst_element_get_static_pad(dec.get(), "src"));
        AddProbe(decoderSrc.get(), GST_PAD_PROBE_TYPE_BUFFER, OnDecoded);
        GstPad* ghost = gst_ghost_pad_new("src", decoderSrc.get());
        gst_pad_set_active(ghost, TRUE);
        g_signal_connect(demux.get(), "pad-added", G_CALLBACK(OnMultipartPad), this);
        return gst_element_add_pad(bin.get(), ghost);
    }

    bool BuildRtsp()
    {
        ElementPtr rtsp = MakeElement("rtspsrc", "netcam-rtsp");
        if (!rtsp)
            return false;
        // UDP first, TCP when UDP brings nothing within the timeout (or the
        // server refuses it): rtspsrc does that itself with its default
        // protocols. tcp-timeout bounds each answer the server owes.
        g_object_set(rtsp.get(), "location", options.address.c_str(), "latency", 200u, "timeout",
                     Microseconds(options.udpTimeout), "tcp-timeout", Microseconds(options.silenceLimit), nullptr);
        SetLogin(rtsp.get(), options);
        source = rtsp.get();
        g_signal_connect(rtsp.get(), "select-stream", G_CALLBACK(OnSelectStream), this);
        g_signal_connect(rtsp.get(), "pad-added", G_CALLBACK(OnRtspPad), this);
        return gst_bin_add(GST_BIN(bin.get()), GST_ELEMENT(gst_object_ref(rtsp.get())));
    }

    bool BuildSnapshot()
    {
        ElementPtr app = MakeElement("appsrc", "netcam-snapshot");
        ElementPtr dec = MakeElement("jpegdec", "netcam-decode");
        if (!app || !dec || !gst_element_factory_find("souphttpsrc"))
            return false;
        CapsPtr caps(gst_caps_new_empty_simple("image/jpeg"));
        g_object_set(app.get(), "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", caps.get(),
                     nullptr);
        source = app.get();
        GstBin* b = GST_BIN(bin.get());
        gst_bin_add_many(b, GST_ELEMENT(gst_object_ref(app.get())), GST_ELEMENT(gst_object_ref(dec.get())), nullptr);
        if (!gst_element_link(app.get(), dec.get()))
            return false;
        decoder = dec.get();
        PadPtr decoderSrc(gst_element_get_static_pad(dec.get(), "src"));
        AddProbe(decoderSrc.get(), GST_PAD_PROBE_TYPE_BUFFER, OnDecoded);
        GstPad* ghost = gst_ghost_pad_new("src", decoderSrc.get());
        gst_pad_set_active(ghost, TRUE);
        return gst_element_add_pad(bin.get(), ghost);
    }

    bool Playing() const
    {
        GST_OBJECT_LOCK(bin.get());
        const bool playing = GST_STATE(bin.get()) == GST_STATE_PLAYING;
        GST_OBJECT_UNLOCK(bin.get());
        return playing;
    }

    // One GET for one picture, on a pipeline of its own that ends with it,
    // so that no connection is kept between grabs.
    void FetchSnapshot()
    {
        ElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("netcam-snapshot-get"))));
        ElementPtr http = MakeHttpSource(options, "netcam-snapshot-http");
        ElementPtr sink = MakeElement("appsink", nullptr);
        if (!http || !sink)
            return;
        g_object_set(sink.get(), "sync", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline.get()), GST_ELEMENT(gst_object_ref(http.get())),
                         GST_ELEMENT(gst_object_ref(sink.get())), nullptr);
        gst_element_link(http.get(), sink.get());
        BusPtr bus(gst_element_get_bus(pipeline.get()));
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        const int64_t deadline = SteadyNs() + std::chrono::nanoseconds(options.silenceLimit).count();
        // The picture is taken from the sink as it comes: the pipeline's own
        // EOS message is not waited for.
        GstBuffer* picture = nullptr;
        GstMessage* error = nullptr;
        bool whole = false;
        while (!whole && !error && SteadyNs() < deadline) {
            {
                std::lock_guard lock(workerMutex);
                if (stopping)
                    break;
            }
            if (GstSample* sample =
                    gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), std::chrono::nanoseconds(kTick).count())) {
                GstBuffer* part = gst_buffer_ref(gst_sample_get_buffer(sample));
                gst_sample_unref(sample);
                picture = picture ? gst_buffer_append(picture, part) : part;
            }
            whole = gst_app_sink_is_eos(GST_APP_SINK(sink.get()));
            error = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR);
        }
        if (!whole && picture) {
            gst_buffer_unref(picture);
            picture = nullptr;
        }
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        bool stop;
        {
            std::lock_guard lock(workerMutex);
            stop = stopping;
        }
        if (stop) {
            if (picture)
                gst_buffer_unref(picture);
        } else if (picture) {
            lastData.store(SteadyNs());
            gst_app_src_push_buffer(GST_APP_SRC(source), picture);
        } else if (error) {
            GError* e = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(error, &e, &debug);
            PostError(bin.get(), GST_OBJECT(http.get()), e->domain, e->code, e->message,
                      GStr(debug) + " (" + displayed + ")");
            g_error_free(e);
        } else {
            PostError(bin.get(), GST_OBJECT(http.get()), GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ,
                      whole ? "The camera's answer held no picture"
                            : "No picture from the camera within " + std::to_string(WholeSeconds(options.silenceLimit)) + " s",
                      displayed);
        }
        if (error)
            gst_message_unref(error);
    }

    void CheckSilence(bool& wasPlaying, bool& reported)
    {
        if (!Playing()) {
            wasPlaying = false;
            return;
        }
        const int64_t now = SteadyNs();
        if (!wasPlaying) {
            wasPlaying = true;
            reported = false;
            lastData.store(now);
            return;
        }
        const int64_t silent = now - lastData.load();
        if (silent < std::chrono::nanoseconds(options.silenceLimit).count()) {
            reported = false;
        } else if (!reported) {
            reported = true;
            PostError(source, GST_OBJECT(source), GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ,
                      "No data from the camera for " + std::to_string(WholeSeconds(options.silenceLimit)) + " s",
                      "Nothing came from " + displayed + " while playing");
        }
    }

    void Work()
    {
        bool wasPlaying = false, reported = false;
        std::unique_lock lock(workerMutex);
        while (!stopping) {
            workerWake.wait_for(lock, kTick, [this] { return stopping || wantsPending > 0; });
            if (stopping)
                break;
            if (kind == Kind::Snapshot) {
                if (wantsPending > 0) {
                    // Wants that came during a fetch are answered by it.
                    wantsPending = 0;
                    lock.unlock();
                    FetchSnapshot();
                    lock.lock();
                }
            } else {
                lock.unlock();
                CheckSilence(wasPlaying, reported);
                lock.lock();
            }
        }
    }
};

std::future<NetworkSource::Detection> NetworkSource::DetectKind(const Options& options,
                                                                std::chrono::milliseconds limit)
{
    const std::string displayed = NetworkAddress::Displayed(options.address);
    switch (NetworkAddress::SchemeOf(options.address)) {
    case NetworkAddress::Scheme::Rtsp: {
        std::promise<Detection> ready;
        ready.set_value(Detection{true, Kind::Rtsp, {}});
        return ready.get_future();
    }
    case NetworkAddress::Scheme::None: {
        std::promise<Detection> ready;
        ready.set_value(Detection{false, Kind::Rtsp, displayed + " is not a camera's address (rtsp://, rtsps://, http:// or https://)"});
        return ready.get_future();
    }
    case NetworkAddress::Scheme::Http:
        break;
    }
    return std::async(std::launch::async, [options, limit, displayed]() {
        Detection result;
        ElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("netcam-detect"))));
        ElementPtr http = MakeHttpSource(options, "netcam-detect-http");
        ElementPtr typefind = MakeElement("typefind", nullptr);
        ElementPtr sink = MakeElement("fakesink", nullptr);
        if (!http || !typefind || !sink) {
            result.error = "GStreamer's HTTP source (souphttpsrc, in gstreamer1.0-plugins-good) is missing";
            return result;
        }
        gst_bin_add_many(GST_BIN(pipeline.get()), GST_ELEMENT(gst_object_ref(http.get())),
                         GST_ELEMENT(gst_object_ref(typefind.get())), GST_ELEMENT(gst_object_ref(sink.get())), nullptr);
        gst_element_link_many(http.get(), typefind.get(), sink.get(), nullptr);
        BusPtr bus(gst_element_get_bus(pipeline.get()));
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        const int64_t deadline = SteadyNs() + std::chrono::nanoseconds(limit).count();
        std::string type;
        while (type.empty() && result.error.empty() && SteadyNs() < deadline) {
            GstMessage* m = gst_bus_timed_pop_filtered(bus.get(), std::chrono::nanoseconds(kTick).count(),
                                                       static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
            if (m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
                GError* error = nullptr;
                gst_message_parse_error(m, &error, nullptr);
                result.error = displayed + ": " + error->message;
                g_error_free(error);
            }
            if (m)
                gst_message_unref(m);
            CapsPtr caps;
            g_object_get(typefind.get(), "caps", &caps, nullptr);
            if (caps && gst_caps_get_size(caps.get()) > 0)
                type = gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
        }
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        if (type == "multipart/x-mixed-replace") {
            result = Detection{true, Kind::HttpStream, {}};
        } else if (type == "image/jpeg") {
            result = Detection{true, Kind::Snapshot, {}};
        } else if (result.error.empty()) {
            result.error = type.empty() ? displayed + ": no answer from the camera within " +
                                              std::to_string(WholeSeconds(limit)) + " s"
                                        : displayed + " answers with " + type +
                                              ", neither an MJPEG stream nor a JPEG picture";
        }
        return result;
    });
}

NetworkSource::NetworkSource(Kind kind, Options options) : d(std::make_unique<Private>())
{
    d->kind = kind;
    d->options = std::move(options);
    d->displayed = NetworkAddress::Displayed(d->options.address);
    d->bin.reset(GST_ELEMENT(gst_object_ref_sink(NewNetcamBin(d->displayed))));
    bool built = false;
    switch (kind) {
    case Kind::Rtsp:
        built = d->BuildRtsp();
        break;
    case Kind::HttpStream:
        built = d->BuildHttpStream();
        break;
    case Kind::Snapshot:
        built = d->BuildSnapshot();
        break;
    }
    if (!built) {
        d->bin.reset();
        return;
    }
    d->worker = std::thread([p = d.get()] { p->Work(); });
}

NetworkSource::~NetworkSource()
{
    if (d->worker.joinable()) {
        {
            std::lock_guard lock(d->workerMutex);
            d->stopping = true;
        }
        d->workerWake.notify_all();
        d->worker.join();
    }
    if (d->bin && !GST_OBJECT_PARENT(d->bin.get()))
        gst_element_set_state(d->bin.get(), GST_STATE_NULL);
    // A pipeline may hold on to the bin a little longer: nothing of it may
    // call back into this object.
    for (auto& [pad, id] : d->probes)
        gst_pad_remove_probe(pad.get(), id);
    if (d->bin) {
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(d->bin.get()));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            g_signal_handlers_disconnect_by_data(g_value_get_object(&item), d.get());
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    }
    std::lock_guard lock(d->gateMutex);
    d->ClearKept();
}

NetworkSource::Kind NetworkSource::kind() const
{
    return d->kind;
}

GstElement* NetworkSource::Bin() const
{
    return d->bin.get();
}

void NetworkSource::SetContinuous(bool continuous)
{
    d->continuous.store(continuous);
}

void NetworkSource::WantFrame()
{
    {
        std::lock_guard lock(d->gateMutex);
        ++d->wantSeq;
        d->wantDeadline = SteadyNs() + std::chrono::nanoseconds(d->options.wantLimit).count();
    }
    if (d->kind == Kind::Snapshot) {
        {
            std::lock_guard lock(d->workerMutex);
            ++d->wantsPending;
        }
        d->workerWake.notify_all();
    }
}

uint64_t NetworkSource::DecodedFrames() const
{
    return d->decoded.load();
}

} // namespace platform
