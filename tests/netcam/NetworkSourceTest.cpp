// Network camera bins against real camera servers on loopback.
#include "platform/capture/GstHandles.h"
#include "platform/capture/NetworkSource.h"

#include "common/CameraServer.h"
#include "common/LoopbackPort.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <dirent.h>
#include <net/if.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using platform::NetworkSource;
using namespace platform::gsthandle;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = NetworkSource::Kind;
using Protocol = CameraServer::Protocol;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // rows of width × 3 bytes
};

Picture PictureOf(GstSample* sample)
{
    Picture p;
    const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    gst_structure_get_int(s, "width", &p.width);
    gst_structure_get_int(s, "height", &p.height);
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return {};
    const size_t row = static_cast<size_t>(p.width) * 3, stride = GST_ROUND_UP_4(row);
    for (int y = 0; y < p.height; ++y)
        p.rgb.insert(p.rgb.end(), map.data + y * stride, map.data + y * stride + row);
    gst_buffer_unmap(buffer, &map);
    return p;
}

// The picture every test camera shows, made here the way the servers make it.
const Picture& Pattern()
{
    static const Picture pattern = [] {
        ElementPtr p(gst_parse_launch("videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=I420,width=320,height=240"
                                      " ! videoconvert ! video/x-raw,format=RGB ! appsink name=out",
                                      nullptr));
        gst_object_ref_sink(p.get());
        ElementPtr sink(gst_bin_get_by_name(GST_BIN(p.get()), "out"));
        gst_element_set_state(p.get(), GST_STATE_PLAYING);
        SamplePtr sample(gst_app_sink_pull_sample(GST_APP_SINK(sink.get())));
        Picture picture = sample ? PictureOf(sample.get()) : Picture{};
        gst_element_set_state(p.get(), GST_STATE_NULL);
        return picture;
    }();
    return pattern;
}

// The largest difference of a 16×16 block's mean colour from the pattern's:
// compression moves a block's mean by a few levels; a block decoded without
// its reference frame is grey or smeared, tens of levels off.
int WorstBlock(const Picture& a, const Picture& b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return 255;
    int worst = 0;
    for (int by = 0; by + 16 <= a.height; by += 16)
        for (int bx = 0; bx + 16 <= a.width; bx += 16)
            for (int c = 0; c < 3; ++c) {
                long sa = 0, sb = 0;
                for (int y = by; y < by + 16; ++y)
                    for (int x = bx; x < bx + 16; ++x) {
                        const size_t i = (static_cast<size_t>(y) * a.width + x) * 3 + c;
                        sa += a.rgb[i];
                        sb += b.rgb[i];
                    }
                worst = std::max(worst, static_cast<int>(std::labs(sa - sb) / 256));
            }
    return worst;
}

struct BusError {
    std::string element;
    GQuark domain = 0;
    int code = 0;
    std::string text; // message and debug text
};

// A pipeline as the capture session makes one: the source's bin, linked when
// its pad appears, to the newest picture as RGB; every bus message kept.
class Viewer {
public:
    explicit Viewer(NetworkSource& source)
    {
        m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("viewer"))));
        m_convert = gst_element_factory_make("videoconvert", "convert");
        GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
        CapsPtr caps(gst_caps_from_string("video/x-raw,format=RGB"));
        g_object_set(filter, "caps", caps.get(), nullptr);
        m_sink = gst_element_factory_make("appsink", "out");
        g_object_set(m_sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
        gst_bin_add_many(GST_BIN(m_pipeline.get()), source.Bin(), m_convert, filter, m_sink, nullptr);
        gst_element_link_many(m_convert, filter, m_sink, nullptr);
        if (PadPtr src{gst_element_get_static_pad(source.Bin(), "src")})
            Link(src.get());
        else
            g_signal_connect(source.Bin(), "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer self) {
                                 static_cast<Viewer*>(self)->Link(pad);
                             }),
                             this);
        BusPtr bus(gst_element_get_bus(m_pipeline.get()));
        gst_bus_set_sync_handler(bus.get(), OnMessage, this, nullptr);
    }
    ~Viewer() { gst_element_set_state(m_pipeline.get(), GST_STATE_NULL); }

    GstElement* Pipeline() const { return m_pipeline.get(); }
    void Play() { gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING); }
    // Stops and starts again, as the capture session retries.
    void Replay()
    {
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        {
            std::lock_guard lock(m_mutex);
            m_errors.clear();
            m_eos = false;
        }
        Play();
    }
    void Drain()
    {
        while (SamplePtr s{gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), 0)}) {
        }
    }
    std::optional<Picture> NextPicture(std::chrono::milliseconds limit)
    {
        SamplePtr s(gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), std::chrono::nanoseconds(limit).count()));
        if (!s)
            return std::nullopt;
        return PictureOf(s.get());
    }
    // The first error, or the end of the stream, within `limit`.
    std::optional<BusError> WaitForEnd(std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            {
                std::lock_guard lock(m_mutex);
                if (!m_errors.empty())
                    return m_errors.front();
                if (m_eos)
                    return BusError{"", 0, 0, "end of stream"};
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    std::vector<BusError> Errors()
    {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }
    std::vector<std::string> MessageTexts()
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    void Link(GstPad* pad)
    {
        PadPtr sink(gst_element_get_static_pad(m_convert, "sink"));
        if (!gst_pad_is_linked(sink.get()))
            gst_pad_link(pad, sink.get());
    }

    static GstBusSyncReply OnMessage(GstBus*, GstMessage* m, gpointer self)
    {
        auto* v = static_cast<Viewer*>(self);
        std::lock_guard lock(v->m_mutex);
        if (const GstStructure* s = gst_message_get_structure(m))
            v->m_texts.push_back(GStr(gst_structure_to_string(s)));
        GError* error = nullptr;
        gchar* debug = nullptr;
        switch (GST_MESSAGE_TYPE(m)) {
        case GST_MESSAGE_ERROR:
        case GST_MESSAGE_WARNING:
        case GST_MESSAGE_INFO:
            if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR)
                gst_message_parse_error(m, &error, &debug);
            else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING)
                gst_message_parse_warning(m, &error, &debug);
            else
                gst_message_parse_info(m, &error, &debug);
            v->m_texts.push_back(std::string(error->message) + " | " + (debug ? debug : ""));
            if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR)
                v->m_errors.push_back(BusError{GST_MESSAGE_SRC_NAME(m) ? GST_MESSAGE_SRC_NAME(m) : "", error->domain,
                                               error->code, v->m_texts.back()});
            g_error_free(error);
            g_free(debug);
            break;
        case GST_MESSAGE_EOS:
            v->m_eos = true;
            break;
        default:
            break;
        }
        return GST_BUS_PASS;
    }

    ElementPtr m_pipeline;
    GstElement* m_convert = nullptr;
    GstElement* m_sink = nullptr;
    std::mutex m_mutex;
    std::vector<BusError> m_errors;
    std::vector<std::string> m_texts;
    bool m_eos = false;
};

bool HaveElement(const char* name)
{
    ElementPtr e = MakeElement(name, nullptr);
    return e != nullptr;
}

bool HaveDecoderFor(const char* media)
{
    CapsPtr caps(gst_caps_new_empty_simple(media));
    GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
    GList* fit = gst_element_factory_list_filter(all, caps.get(), GST_PAD_SINK, FALSE);
    const bool found = fit != nullptr;
    gst_plugin_feature_list_free(fit);
    gst_plugin_feature_list_free(all);
    return found;
}

// A camera of one kind: its server options and where the source points.
struct Camera {
    const char* name;
    Protocol protocol;
    const char* codec;
    Kind kind;
    bool login;
};

std::string AddressOf(const CameraServer& server, Kind kind)
{
    switch (kind) {
    case Kind::Rtsp:
        return server.RtspUrl();
    case Kind::HttpStream:
        return server.StreamUrl();
    case Kind::Snapshot:
        return server.SnapshotUrl();
    }
    return {};
}

class NetCamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    static constexpr const char* kUser = "viewer";
    static constexpr const char* kPassword = "Pw-9f3c!x@y:z";

    bool StartServer(const Camera& camera, CameraServer::Options options = {})
    {
        options.protocol = camera.protocol;
        options.codec = camera.codec;
        if (camera.login) {
            options.username = kUser;
            options.password = kPassword;
        }
        return m_server.Start(options);
    }
    NetworkSource::Options SourceOptions(const Camera& camera) const
    {
        NetworkSource::Options o;
        o.address = AddressOf(m_server, camera.kind);
        if (camera.login) {
            o.username = kUser;
            o.password = kPassword;
        }
        o.silenceLimit = 3s;
        o.udpTimeout = 1500ms;
        return o;
    }
    // A grab: asks for a fresh picture and takes the first that comes.
    static std::optional<Picture> Grab(NetworkSource& source, Viewer& viewer)
    {
        viewer.Drain();
        source.WantFrame();
        return viewer.NextPicture(8s);
    }

    CameraServer m_server;
};

const Camera kRtspH264{"RtspH264", Protocol::Rtsp, "h264", Kind::Rtsp, true};
const Camera kRtspMjpeg{"RtspMjpeg", Protocol::Rtsp, "mjpeg", Kind::Rtsp, false};
const Camera kRtspH265{"RtspH265", Protocol::Rtsp, "h265", Kind::Rtsp, false};
const Camera kHttpStream{"HttpStream", Protocol::Http, "", Kind::HttpStream, true};
const Camera kSnapshot{"Snapshot", Protocol::Http, "", Kind::Snapshot, true};

class EachKindTest : public NetCamTest, public ::testing::WithParamInterface<Camera> {};

// The kind is told from the address and the server's answer; the grab, asked
// for between key frames, is the pattern without decoding damage.
TEST_P(EachKindTest, GrabsThePatternWhole)
{
    const Camera& camera = GetParam();
    if (std::string(camera.codec) == "h265" && (!HaveElement("x265enc") || !HaveDecoderFor("video/x-h265")))
        GTEST_SKIP() << "no H.265 encoder for the test camera, or no H.265 decoder";
    ASSERT_TRUE(StartServer(camera));
    const NetworkSource::Options options = SourceOptions(camera);
    const NetworkSource::Detection detected = NetworkSource::DetectKind(options, 5s).get();
    ASSERT_TRUE(detected.ok) << detected.error;
    EXPECT_EQ(detected.kind, camera.kind);

    NetworkSource source(detected.kind, options);
    ASSERT_NE(source.Bin(), nullptr);
    Viewer viewer(source);
    viewer.Play();
    // Halfway between the camera's key frames (2 s apart).
    std::this_thread::sleep_for(1s);
    for (int grab = 0; grab < 2; ++grab) {
        const std::optional<Picture> picture = Grab(source, viewer);
        ASSERT_TRUE(picture) << "grab " << grab << ": "
                             << (viewer.Errors().empty() ? "no error" : viewer.Errors().front().text);
        EXPECT_EQ(picture->width, kWidth);
        EXPECT_EQ(picture->height, kHeight);
        EXPECT_LE(WorstBlock(*picture, Pattern()), 24) << "grab " << grab;
        std::this_thread::sleep_for(1300ms);
    }
    EXPECT_TRUE(viewer.Errors().empty()) << viewer.Errors().front().text;
}

INSTANTIATE_TEST_SUITE_P(NetCam, EachKindTest,
                         ::testing::Values(kRtspH264, kRtspMjpeg, kRtspH265, kHttpStream, kSnapshot),
                         [](const auto& info) { return std::string(info.param.name); });

// Between grabs nothing is decoded; the live view decodes every frame.
TEST_F(NetCamTest, DecodesOnlyWhatAGrabNeeds)
{
    ASSERT_TRUE(StartServer(kRtspH264));
    NetworkSource source(Kind::Rtsp, SourceOptions(kRtspH264));
    Viewer viewer(source);
    viewer.Play();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(Grab(source, viewer));
    std::this_thread::sleep_for(300ms); // what the decoder still held comes out
    const uint64_t afterGrab = source.DecodedFrames();
    // At most the frames from the last key frame (2 s = 30 frames before)
    // to the first fresh one, and a few the decoder holds.
    EXPECT_LE(afterGrab, 30u + 8u);
    std::this_thread::sleep_for(2s); // 30 frames sent, a key frame among them
    EXPECT_EQ(source.DecodedFrames(), afterGrab);

    source.SetContinuous(true);
    std::this_thread::sleep_for(2s);
    EXPECT_GE(source.DecodedFrames() - afterGrab, 20u);
    source.SetContinuous(false);
    std::this_thread::sleep_for(300ms);
    const std::optional<Picture> picture = Grab(source, viewer);
    ASSERT_TRUE(picture);
    EXPECT_LE(WorstBlock(*picture, Pattern()), 24);
}

class WrongPasswordTest : public NetCamTest, public ::testing::WithParamInterface<Camera> {};

TEST_P(WrongPasswordTest, IsAnErrorNamingTheRefusal)
{
    const Camera& camera = GetParam();
    ASSERT_TRUE(StartServer(camera));
    NetworkSource::Options options = SourceOptions(camera);
    options.password = "not-the-password";
    NetworkSource source(camera.kind, options);
    Viewer viewer(source);
    viewer.Play();
    source.WantFrame();
    const std::optional<BusError> error = viewer.WaitForEnd(10s);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, GST_RESOURCE_ERROR) << error->text;
    EXPECT_EQ(error->code, GST_RESOURCE_ERROR_NOT_AUTHORIZED) << error->text;
    EXPECT_NE(error->text.find("401"), std::string::npos) << error->text;
    EXPECT_NE(error->text.find(options.address), std::string::npos) << error->text;
    EXPECT_FALSE(error->element.empty());
}

INSTANTIATE_TEST_SUITE_P(NetCam, WrongPasswordTest, ::testing::Values(kRtspH264, kHttpStream, kSnapshot),
                         [](const auto& info) { return std::string(info.param.name); });

class RestartTest : public NetCamTest, public ::testing::WithParamInterface<Camera> {};

// A camera that loses power ends the stream (an error or EOS, never a hang);
// once it is back, the retry brings pictures again.
TEST_P(RestartTest, PicturesResumeAfterARetry)
{
    const Camera& camera = GetParam();
    ASSERT_TRUE(StartServer(camera));
    NetworkSource source(camera.kind, SourceOptions(camera));
    Viewer viewer(source);
    viewer.Play();
    ASSERT_TRUE(Grab(source, viewer));

    m_server.Kill();
    source.WantFrame();
    EXPECT_TRUE(viewer.WaitForEnd(8s)) << "the stream's end went unnoticed";
    ASSERT_TRUE(m_server.Restart());
    viewer.Replay();
    std::this_thread::sleep_for(500ms);
    const std::optional<Picture> picture = Grab(source, viewer);
    ASSERT_TRUE(picture);
    EXPECT_LE(WorstBlock(*picture, Pattern()), 24);
}

INSTANTIATE_TEST_SUITE_P(NetCam, RestartTest, ::testing::Values(kRtspH264, kHttpStream),
                         [](const auto& info) { return std::string(info.param.name); });

class SilentServerTest : public NetCamTest, public ::testing::WithParamInterface<Camera> {};

// A server that accepts and never answers: stopping the bin while it waits is
// quick, and waiting on is an error within the silence limit.
TEST_P(SilentServerTest, StopsAtOnceAndErrsWithinTheLimit)
{
    const Camera& camera = GetParam();
    CameraServer::Options silent;
    silent.silent = true;
    ASSERT_TRUE(StartServer(camera, silent));
    {
        NetworkSource source(camera.kind, SourceOptions(camera));
        Viewer viewer(source);
        viewer.Play();
        source.WantFrame();
        std::this_thread::sleep_for(500ms);
        const auto start = Clock::now();
        gst_element_set_state(viewer.Pipeline(), GST_STATE_NULL);
        EXPECT_LT(Clock::now() - start, 1s);
    }
    NetworkSource source(camera.kind, SourceOptions(camera));
    Viewer viewer(source);
    viewer.Play();
    source.WantFrame();
    const auto start = Clock::now();
    const std::optional<BusError> error = viewer.WaitForEnd(8s);
    ASSERT_TRUE(error) << "no error from a silent camera";
    EXPECT_LT(Clock::now() - start, 5s) << error->text;
    EXPECT_FALSE(error->element.empty());
    EXPECT_FALSE(viewer.NextPicture(0ms));
    const auto stop = Clock::now();
    gst_element_set_state(viewer.Pipeline(), GST_STATE_NULL);
    EXPECT_LT(Clock::now() - stop, 1s);
}

INSTANTIATE_TEST_SUITE_P(NetCam, SilentServerTest, ::testing::Values(kRtspH264, kHttpStream, kSnapshot),
                         [](const auto& info) { return std::string(info.param.name); });

class UnreachableTest : public NetCamTest, public ::testing::WithParamInterface<Camera> {};

// Nobody listens at the address: an error at once, naming the element and the
// address (without the login).
TEST_P(UnreachableTest, IsAnErrorAtOnce)
{
    const Camera& camera = GetParam();
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    NetworkSource::Options options;
    options.address = std::string(camera.protocol == Protocol::Rtsp ? "rtsp" : "http") + "://127.0.0.1:" +
                      std::to_string(port) + (camera.kind == Kind::Snapshot ? "/snapshot.jpg" : "/cam");
    options.username = kUser;
    options.password = kPassword;
    NetworkSource source(camera.kind, options);
    Viewer viewer(source);
    viewer.Play();
    source.WantFrame();
    const std::optional<BusError> error = viewer.WaitForEnd(5s);
    ASSERT_TRUE(error) << "nothing said about an address nobody listens at";
    EXPECT_FALSE(error->element.empty());
    EXPECT_NE(error->text.find(options.address), std::string::npos) << error->text;
    EXPECT_EQ(error->text.find(kPassword), std::string::npos) << error->text;
}

INSTANTIATE_TEST_SUITE_P(NetCam, UnreachableTest, ::testing::Values(kRtspH264, kHttpStream, kSnapshot),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that takes RTP only over TCP, as a camera behind a firewall that
// lets no UDP through: the source falls back to TCP by itself.
TEST_F(NetCamTest, UdpRefusedFallsBackToTcp)
{
    CameraServer::Options tcpOnly;
    tcpOnly.tcpOnly = true;
    ASSERT_TRUE(StartServer(kRtspMjpeg, tcpOnly));
    NetworkSource source(Kind::Rtsp, SourceOptions(kRtspMjpeg));
    Viewer viewer(source);
    viewer.Play();
    const std::optional<Picture> picture = Grab(source, viewer);
    ASSERT_TRUE(picture);
    EXPECT_LE(WorstBlock(*picture, Pattern()), 24);
}

// True in a network with nothing but loopback, as scripts/offline makes one.
bool InPrivateNetwork()
{
    struct if_nameindex* names = ::if_nameindex();
    bool loopbackOnly = names != nullptr;
    for (struct if_nameindex* n = names; n && n->if_index != 0; ++n)
        loopbackOnly = loopbackOnly && std::string(n->if_name) == "lo";
    if (names)
        ::if_freenameindex(names);
    return loopbackOnly;
}

// A firewall that drops every UDP packet coming in, as NAT or a firewall does
// to RTP: only in a network of the test's own (scripts/offline), never on the
// machine's.
class UdpDropped {
public:
    UdpDropped()
    {
        m_on = std::system("nft add table inet netcam_udp_drop && nft add chain inet netcam_udp_drop input"
                           " '{ type filter hook input priority 0; }' && nft add rule inet netcam_udp_drop input"
                           " meta l4proto udp drop") == 0;
    }
    ~UdpDropped()
    {
        if (m_on && std::system("nft delete table inet netcam_udp_drop") != 0)
            std::fprintf(stderr, "cannot remove the UDP drop rule\n");
    }
    bool on() const { return m_on; }

private:
    bool m_on = false;
};

// The camera offers RTP over UDP, and no UDP packet arrives: the source
// gives up on UDP and falls back to TCP by itself.
TEST_F(NetCamTest, UdpDroppedFallsBackToTcp)
{
    if (!InPrivateNetwork())
        GTEST_SKIP() << "drops UDP only in a network namespace of its own: run under scripts/offline";
    ASSERT_TRUE(StartServer(kRtspH264));
    UdpDropped firewall;
    ASSERT_TRUE(firewall.on()) << "nft (nftables) could not set the rule";
    NetworkSource source(Kind::Rtsp, SourceOptions(kRtspH264));
    Viewer viewer(source);
    viewer.Play();
    const std::optional<Picture> picture = Grab(source, viewer);
    ASSERT_TRUE(picture);
    EXPECT_LE(WorstBlock(*picture, Pattern()), 24);
    EXPECT_TRUE(viewer.Errors().empty()) << viewer.Errors().front().text;
}

// Every readable property of every element in `bin`, as text, but the ones
// meant to hold a password.
void DumpProperties(GstElement* bin, std::vector<std::string>& out)
{
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GObject* element = G_OBJECT(g_value_get_object(&item));
        guint count = 0;
        GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(element), &count);
        for (guint i = 0; i < count; ++i) {
            const std::string name = specs[i]->name;
            if (!(specs[i]->flags & G_PARAM_READABLE) || name == "user-pw" || name == "proxy-pw")
                continue;
            GValue value = G_VALUE_INIT;
            g_value_init(&value, specs[i]->value_type);
            g_object_get_property(element, specs[i]->name, &value);
            const bool none = G_VALUE_HOLDS_BOXED(&value) && !g_value_get_boxed(&value);
            out.push_back(name + "=" + (none ? std::string("NULL") : GStr(g_strdup_value_contents(&value))));
            g_value_unset(&value);
        }
        g_free(specs);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

std::vector<std::string> CommandLines()
{
    std::vector<std::string> lines;
    DIR* proc = ::opendir("/proc");
    while (dirent* e = proc ? ::readdir(proc) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
        lines.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (proc)
        ::closedir(proc);
    return lines;
}

// The login goes to the elements' login properties only: not into an
// address, a bus message (errors included), another property or any
// process's command line.
TEST_F(NetCamTest, TheLoginIsNeverShown)
{
    const std::string wrong = "Wr0ng-7e1d%@";
    std::vector<std::string> seen;
    for (const Camera& camera : {kRtspH264, kHttpStream, kSnapshot}) {
        for (const bool right : {true, false}) {
            SCOPED_TRACE(std::string(camera.name) + (right ? " right" : " wrong"));
            ASSERT_TRUE(StartServer(camera));
            NetworkSource::Options options = SourceOptions(camera);
            if (!right)
                options.password = wrong;
            NetworkSource source(camera.kind, options);
            Viewer viewer(source);
            viewer.Play();
            if (right) {
                EXPECT_TRUE(Grab(source, viewer));
            } else {
                source.WantFrame();
                EXPECT_TRUE(viewer.WaitForEnd(10s));
            }
            DumpProperties(viewer.Pipeline(), seen);
            for (const std::string& t : viewer.MessageTexts())
                seen.push_back(t);
            for (const std::string& c : CommandLines())
                seen.push_back(c);
        }
    }
    ASSERT_FALSE(seen.empty());
    for (const std::string& text : seen) {
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
        EXPECT_EQ(text.find(wrong), std::string::npos) << text;
    }
}

// One GET per grab, none between, and no connection kept open.
TEST_F(NetCamTest, SnapshotAsksOncePerGrabAndKeepsNoConnection)
{
    for (const bool login : {false, true}) {
        SCOPED_TRACE(login ? "with login" : "without login");
        Camera camera = kSnapshot;
        camera.login = login;
        ASSERT_TRUE(StartServer(camera));
        NetworkSource source(Kind::Snapshot, SourceOptions(camera));
        Viewer viewer(source);
        viewer.Play();
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(m_server.Stats().gets, 0) << "asked before any grab";
        for (int grab = 1; grab <= 3; ++grab) {
            ASSERT_TRUE(Grab(source, viewer)) << "grab " << grab;
            std::this_thread::sleep_for(300ms);
            const CameraServer::HttpStats stats = m_server.Stats();
            EXPECT_EQ(stats.pictures, grab);
            EXPECT_EQ(stats.open, 0) << "a connection was kept after grab " << grab;
            // A login by challenge costs one refused GET before the picture.
            EXPECT_LE(stats.gets, login ? 2 * grab : grab);
        }
    }
}

} // namespace

namespace {

// What is not a camera's answer is said, with the address, within the limit.
TEST_F(NetCamTest, DetectionNamesWhatIsNotACamera)
{
    const auto detect = [](const std::string& address, const char* password = "") {
        NetworkSource::Options options;
        options.address = address;
        options.username = password[0] ? kUser : "";
        options.password = password;
        const auto start = Clock::now();
        NetworkSource::Detection d = NetworkSource::DetectKind(options, 2s).get();
        EXPECT_LT(Clock::now() - start, 4s) << address;
        return d;
    };
    const NetworkSource::Detection ftp = detect("ftp://127.0.0.1/cam");
    EXPECT_FALSE(ftp.ok);
    EXPECT_NE(ftp.error.find("ftp://127.0.0.1/cam"), std::string::npos) << ftp.error;

    ASSERT_TRUE(StartServer(kSnapshot));
    const std::string missing = "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/nothing";
    const NetworkSource::Detection notFound = detect(missing);
    EXPECT_FALSE(notFound.ok);
    EXPECT_NE(notFound.error.find(missing), std::string::npos) << notFound.error;
    const NetworkSource::Detection refused = detect(m_server.SnapshotUrl(), "not-the-password");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("Unauthorized"), std::string::npos) << refused.error;

    CameraServer::Options silent;
    silent.silent = true;
    ASSERT_TRUE(StartServer(kSnapshot, silent));
    const NetworkSource::Detection quiet = detect(m_server.SnapshotUrl());
    EXPECT_FALSE(quiet.ok);
    EXPECT_NE(quiet.error.find(m_server.SnapshotUrl()), std::string::npos) << quiet.error;
}

} // namespace
