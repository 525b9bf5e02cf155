/*
 * Tests MqttLink from outside, mostly against a real broker: a link is built from Options(),
 * started, handed pictures and statuses, and judged by what the broker has retained and by the
 * lines in LogLines. The link works on its own thread, so checks poll with a deadline through
 * WaitFor() or Retained() rather than look once. Two tests fork, one to get a process without the
 * library loaded, the other to have a link killed without a goodbye. Logs, brokers and listeners
 * handed to a link are declared before it, so they outlive it.
 */
#include "mqtt/MosquittoBroker.h"

#include "common/LoopbackListener.h"
#include "common/LoopbackPort.h"
#include "common/TempDir.h"
#include "platform/mqtt/MqttLink.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::MqttLink;
using platform::MqttLogLevel;
using platform::MqttOptions;

namespace {

using Clock = std::chrono::steady_clock;

// The link's log lines, gathered from its thread.
struct LogLines {
    // Guards the lines: the link's thread appends while the test counts.
    std::mutex mutex;
    std::vector<std::pair<MqttLogLevel, std::string>> lines;

    // The returned function keeps a pointer to this object, which therefore has to outlive the
    // link.
    platform::MqttLogSink Sink()
    {
        return [this](MqttLogLevel level, const std::string& text) {
            std::lock_guard lock(mutex);
            lines.emplace_back(level, text);
        };
    }
    // An empty part matches any text, so Count(level, "") gives the number of lines at that level.
    int Count(MqttLogLevel level, const std::string& part)
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
            [&](const auto& l) { return l.first == level && l.second.find(part) != std::string::npos; }));
    }
    std::string All()
    {
        std::lock_guard lock(mutex);
        std::string all;
        for (const auto& l : lines)
            all += l.second + "\n";
        return all;
    }
};

// The camera id differs from the last part of the topic, so a link that mixed up the two would
// fail the discovery checks. The short first pause keeps the retry tests quick.
MqttOptions Options(int port, const std::string& topic = "vornetcam/garden")
{
    MqttOptions o;
    o.broker = "127.0.0.1:" + std::to_string(port);
    o.username = MosquittoBroker::kUser;
    o.password = MosquittoBroker::kPassword;
    o.topic = topic;
    o.cameraName = "Garden";
    o.cameraId = "garden-cam";
    o.firstRetryPause = 200ms;
    return o;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
{
    const auto until = Clock::now() + limit;
    // The condition is tested before the clock, so one that already holds returns without a sleep,
    // and one that comes true during the last sleep still counts.
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A JPEG-sized payload with every byte value, NULs included.
std::vector<unsigned char> Picture(unsigned seed, size_t size = 300000)
{
    // The generator's sequence is fixed by the C++ standard: the same seed and size give the same
    // bytes, and different seeds tell pictures apart.
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(size);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random());
    // Needs a size of at least 2. These are the two bytes a JPEG starts with.
    bytes[0] = 0xFF, bytes[1] = 0xD8;
    return bytes;
}

std::string Text(const std::vector<unsigned char>& bytes)
{
    // Built from iterators, not from a C string, so the text does not end at the first NUL.
    return {bytes.begin(), bytes.end()};
}

// A missing message or invalid JSON gives an empty object, so the field checks fail instead of the
// test crashing.
QJsonObject Json(const std::optional<std::string>& text)
{
    if (!text)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(*text)).object();
}

// The lines of the broker's log that say it received a message on `topic`.
std::vector<std::string> Received(const std::string& brokerLog, const std::string& topic)
{
    std::vector<std::string> lines;
    std::istringstream in(brokerLog);
    std::string line;
    // The topic is searched with its quotes, so a longer topic that merely contains it does not
    // match.
    while (std::getline(in, line))
        if (line.find("Received PUBLISH") != std::string::npos && line.find("'" + topic + "'") != std::string::npos)
            lines.push_back(line);
    return lines;
}

bool Mapped(const char* library)
{
    // Linux lists the files mapped into the process here by path, so part of a library's name is
    // enough, whatever version follows it.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(MqttBroker, ParsesHostAndPort)
{
    struct Case {
        const char* text;
        bool tls;
        bool ok;
        const char* host;
        int port;
    };
    // Without a port, TLS decides between 1883 and 8883; a written port wins, as 1884 does with
    // TLS on. An IPv6 address needs brackets only when a port follows, since a bare fd00::1 is
    // taken whole as the host.
    const Case cases[] = {
        {"broker.lan", false, true, "broker.lan", 1883},
        {"broker.lan", true, true, "broker.lan", 8883},
        {"10.0.0.5:1884", true, true, "10.0.0.5", 1884},
        {"[fd00::1]:8884", false, true, "fd00::1", 8884},
        {"fd00::1", false, true, "fd00::1", 1883},
        {"", false, false, "", 0},
        {":1883", false, false, "", 0},
        {"host:", false, false, "", 0},
        {"host:0", false, false, "", 0},
        {"host:65536", false, false, "", 0},
        {"host:12ab", false, false, "", 0},
        {"[fd00::1", false, false, "", 0},
        {"mqtt://host", false, false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        int port = 0;
        EXPECT_EQ(platform::ParseMqttBroker(c.text, c.tls, host, port), c.ok) << c.text;
        // After a refusal nothing is expected of host and port.
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(MqttLinkTest, UnusableOptionsAreOneErrorAndNoThread)
{
    // One fault per pair: no broker, a port above 65535, no topic, a wildcard, which MQTT forbids
    // in a topic published to, and a slash at the end.
    const std::pair<const char*, const char*> cases[] = {
        {"", "cam"}, {"host:99999", "cam"}, {"host", ""}, {"host", "cam/#"}, {"host", "cam/"}};
    for (const auto& [broker, topic] : cases) {
        LogLines log;
        MqttOptions o;
        o.broker = broker;
        o.topic = topic;
        MqttLink link(o, log.Sink());
        EXPECT_FALSE(link.Start()) << broker << " " << topic;
        EXPECT_EQ(log.Count(MqttLogLevel::Error, "MQTT: "), 1) << log.All();
    }
}

// Run by LibraryIsMappedOnlyWhenStarted in a process of its own.
TEST(MqttChild, NotMappedUntilStarted)
{
    // In a normal run other tests may already have loaded the library into this process, which
    // would spoil the first check.
    if (!getenv("VORNETCAM_MQTT_CHILD"))
        GTEST_SKIP() << "runs in a child process only";
    ASSERT_FALSE(Mapped("libmosquitto"));
    // Nothing needs to listen on this port: Start() has to succeed and load the library without a
    // broker.
    MqttLink link(Options(FreeLoopbackPort()));
    link.PublishPicture(Picture(1, 10));
    ASSERT_FALSE(Mapped("libmosquitto"));
    ASSERT_TRUE(link.Start());
    ASSERT_TRUE(Mapped("libmosquitto"));
}

TEST(MqttLinkTest, LibraryIsMappedOnlyWhenStarted)
{
    // A fork alone would inherit the libraries already mapped, so the child executes the test
    // binary anew with just the one test selected.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("VORNETCAM_MQTT_CHILD", "1", 1);
        ::execl("/proc/self/exe", "test_mqtt", "--gtest_filter=MqttChild.NotMappedUntilStarted",
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A failed test exits with 1 and a failed exec with 127. A skipped test would exit with 0, so
    // this result means something only because the variable is set in the child.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

class MqttBrokerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a broker.
    void SetUp() override { ASSERT_TRUE(broker.Start()) << broker.Log(); }
    MosquittoBroker broker;
    LogLines log;
};

TEST_F(MqttBrokerTest, PublishesPictureStatusAndDiscoveryRetained)
{
    MqttLink link(Options(broker.Port()), log.Sink());
    ASSERT_TRUE(link.Start());
    // Start() does not wait for the connection, so the log line is checked only after this.
    ASSERT_TRUE(WaitFor([&] { return link.Connected(); })) << log.All();
    EXPECT_EQ(log.Count(MqttLogLevel::Info, "MQTT: connected to 127.0.0.1:" + std::to_string(broker.Port())), 1);

    const auto picture = Picture(7);
    link.PublishPicture(picture);
    const std::string status = R"({"grab":"ok","upload":"failed","time":"2026-12-18T13:00:00"})";
    link.PublishStatus(status);

    // Publishing hands the data to the link's thread; passing the expected text makes Retained()
    // ask again until it has arrived.
    EXPECT_EQ(broker.Retained("vornetcam/garden/image", Text(picture)), Text(picture));
    EXPECT_EQ(broker.Retained("vornetcam/garden/status", status), status);
    EXPECT_EQ(broker.Retained("vornetcam/garden/state", std::string("online")), "online");

    const QJsonObject camera = Json(broker.Retained("homeassistant/camera/garden-cam/config"));
    EXPECT_EQ(camera["topic"].toString(), "vornetcam/garden/image");
    EXPECT_EQ(camera["availability_topic"].toString(), "vornetcam/garden/state");
    EXPECT_EQ(camera["unique_id"].toString(), "garden-cam");
    EXPECT_EQ(camera["name"].toString(), "Garden");
    EXPECT_FALSE(camera["device"].toObject()["identifiers"].toArray().isEmpty());

    const QJsonObject sensor = Json(broker.Retained("homeassistant/sensor/garden-cam_status/config"));
    EXPECT_EQ(sensor["state_topic"].toString(), "vornetcam/garden/status");
    EXPECT_EQ(sensor["unique_id"].toString(), "garden-cam_status");
    EXPECT_TRUE(sensor["value_template"].toString().contains("value_json"));
    // Home Assistant groups entities by device, so both must describe the same one to appear
    // together.
    EXPECT_EQ(sensor["device"].toObject(), camera["device"].toObject());

    // A newer picture replaces the retained one; leaving says offline.
    const auto newer = Picture(8, 1000);
    link.PublishPicture(newer);
    EXPECT_EQ(broker.Retained("vornetcam/garden/image", Text(newer)), Text(newer));
    // Stopped by hand, as the state can be read only while the broker still runs, and the
    // destructor would come too late for that.
    link.Stop();
    EXPECT_EQ(broker.Retained("vornetcam/garden/state", std::string("offline")), "offline");
    EXPECT_EQ(log.Count(MqttLogLevel::Error, ""), 0) << log.All();
    // The password never reaches the log.
    EXPECT_EQ(log.All().find(MosquittoBroker::kPassword), std::string::npos);
}

TEST_F(MqttBrokerTest, NoDiscoveryMessagesWhenDiscoveryIsOff)
{
    MqttOptions o = Options(broker.Port(), "vornetcam/shed");
    o.cameraId = "shed";
    o.discovery = false;
    MqttLink link(o, log.Sink());
    ASSERT_TRUE(link.Start());
    // Seeing "online" first proves that the link has connected and published; otherwise the
    // missing configuration below would prove nothing.
    EXPECT_EQ(broker.Retained("vornetcam/shed/state", std::string("online")), "online");
    EXPECT_EQ(broker.Retained("homeassistant/camera/shed/config", {}, 1s), std::nullopt);
}

TEST_F(MqttBrokerTest, TlsWithTheBrokersCa)
{
    MqttOptions o = Options(broker.TlsPort());
    o.tls = true;
    o.caFile = broker.CaFile();
    MqttLink link(o, log.Sink());
    ASSERT_TRUE(link.Start());
    const auto picture = Picture(3);
    // Handed over without waiting for Connected(): a picture given during the TLS handshake has to
    // be sent once the link is up.
    link.PublishPicture(picture);
    EXPECT_EQ(broker.Retained("vornetcam/garden/image", Text(picture)), Text(picture)) << log.All();
}

TEST_F(MqttBrokerTest, TlsRefusesABrokerItCannotVerify)
{
    MqttOptions o = Options(broker.TlsPort());
    o.tls = true; // the system's CAs do not know the throwaway certificate
    MqttLink link(o, log.Sink());
    // Succeeds although the certificate will be refused: the options are usable, and the failure
    // comes later from the link's thread.
    ASSERT_TRUE(link.Start());
    ASSERT_TRUE(WaitFor([&] { return log.Count(MqttLogLevel::Error, "MQTT: cannot connect to") > 0; }));
    EXPECT_FALSE(link.Connected());
}

TEST_F(MqttBrokerTest, WrongPasswordIsOneError)
{
    MqttOptions o = Options(broker.Port());
    o.password = "wrong";
    MqttLink link(o, log.Sink());
    ASSERT_TRUE(link.Start());
    // Attempts at 0, 0.2, 0.6 and 1.4 s.
    std::this_thread::sleep_for(2s);
    const std::string brokerLog = broker.Log();
    size_t attempts = 0;
    for (size_t at = brokerLog.find("New connection from"); at != std::string::npos;
         at = brokerLog.find("New connection from", at + 1))
        ++attempts;
    // One less than the four planned attempts, to leave room for a slow machine.
    EXPECT_GE(attempts, 3u) << brokerLog;
    EXPECT_EQ(log.Count(MqttLogLevel::Error, "MQTT: the broker refused the login"), 1) << log.All();
    // Together with the line above: repeated refusals add no second error, neither with the same
    // text nor with another.
    EXPECT_EQ(log.Count(MqttLogLevel::Error, ""), 1) << log.All();
    EXPECT_FALSE(link.Connected());
}

TEST(MqttLinkTest, BrokerDownAtStartThenUpGetsTheNewestPicture)
{
    LogLines log;
    // Chosen before there is a broker, so that the link first meets a closed port and the broker
    // can later appear on it.
    const int port = FreeLoopbackPort();
    MqttLink link(Options(port), log.Sink());
    ASSERT_TRUE(link.Start());
    link.PublishPicture(Picture(1));
    std::this_thread::sleep_for(700ms); // a few refused attempts
    // Its size differs from the 300000 bytes of the first picture, so the byte count in the
    // broker's log tells which one arrived.
    const auto newest = Picture(2, 200000);
    link.PublishPicture(newest);
    EXPECT_EQ(log.Count(MqttLogLevel::Error, "MQTT: cannot connect to 127.0.0.1:" + std::to_string(port)), 1)
        << log.All();

    MosquittoBroker broker;
    ASSERT_TRUE(broker.Start(port));
    EXPECT_EQ(broker.Retained("vornetcam/garden/image", Text(newest), 10s), Text(newest)) << log.All();
    // The picture replaced while the broker was away was never sent.
    const auto received = Received(broker.Log(), "vornetcam/garden/image");
    ASSERT_EQ(received.size(), 1u) << broker.Log();
    EXPECT_NE(received[0].find("(200000 bytes)"), std::string::npos) << received[0];

    // Lost and found again.
    broker.Stop();
    // The link must have noticed the loss before the next picture is published, or that picture
    // could go into the dead connection.
    ASSERT_TRUE(WaitFor([&] { return !link.Connected(); }));
    EXPECT_TRUE(WaitFor([&] { return log.Count(MqttLogLevel::Error, "MQTT: connection to 127.0.0.1:") == 1; }))
        << log.All();
    const auto later = Picture(3);
    link.PublishPicture(later);
    // The restarted broker has forgotten its retained messages, so the picture found below must
    // have been sent after the link reconnected by itself.
    ASSERT_TRUE(broker.Start(port));
    EXPECT_EQ(broker.Retained("vornetcam/garden/image", Text(later), 10s), Text(later)) << log.All();
}

TEST(MqttLinkTest, SilentBrokerNeverBlocksPublishesAndStopsWithinASecond)
{
    SilentLoopbackListener silent;
    LogLines log;
    MqttLink link(Options(silent.Port()), log.Sink());
    ASSERT_TRUE(link.Start());
    std::this_thread::sleep_for(300ms); // the link waits for an answer now
    const auto picture = Picture(4, 2'000'000);
    const auto started = Clock::now();
    // 50 pictures of 2 MB are 100 MB with nobody answering; each call has to return without
    // waiting for the network.
    for (int i = 0; i < 50; ++i) {
        link.PublishPicture(picture);
        link.PublishStatus("{}");
    }
    EXPECT_LT(Clock::now() - started, 1s);
    const auto stopping = Clock::now();
    // Has to break off a connection attempt that is still waiting for the broker's answer.
    link.Stop();
    EXPECT_LT(Clock::now() - stopping, 1s);
    EXPECT_FALSE(link.Connected());
}

TEST_F(MqttBrokerTest, LastWillSaysOfflineWhenTheProcessIsKilled)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        // Created after the fork, because threads are not carried over into a child.
        MqttLink link(Options(broker.Port()));
        link.Start();
        WaitFor([&] { return link.Connected(); });
        const char c = link.Connected() ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        // The child must never return from here: its copy of the fixture would stop the broker
        // shared with the parent, and the link's destructor would end the connection in an orderly
        // way, so the last will would go untested.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    // Ten seconds outlast the child's own five-second wait, so a failed connection is reported as
    // '0' before this gives up. With the parent's write end closed, a child that dies early ends
    // the wait too.
    pollfd p{ready[0], POLLIN, 0};
    char c = 0;
    const bool told = ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    // No fatal check before the child is killed and reaped, since leaving early would leave it
    // behind.
    if (told && c == '1') {
        EXPECT_EQ(broker.Retained("vornetcam/garden/state", std::string("online")), "online");
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(told && c == '1') << "the child did not connect";
    // The killed process could not send this itself; the broker publishes the will when the
    // connection breaks.
    EXPECT_EQ(broker.Retained("vornetcam/garden/state", std::string("offline")), "offline");
}
