// The MQTT link over libmosquitto, loaded at the first Start() instead of
// with the program: linked in, it would map libssl and libcrypto into every
// camera that never talks to a broker.
#include "platform/mqtt/MqttLink.h"

#include <mosquitto.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// One pointer per library function this code may call. decltype takes each signature from
// mosquitto.h without referring to the symbol itself, so the program gains no link dependency. The
// pointers may be called only when loaded is true.
struct MosquittoFunctions {
    bool loaded = false;
    decltype(&::mosquitto_lib_init) lib_init;
    decltype(&::mosquitto_new) create;
    decltype(&::mosquitto_destroy) destroy;
    decltype(&::mosquitto_username_pw_set) username_pw_set;
    decltype(&::mosquitto_will_set) will_set;
    decltype(&::mosquitto_tls_set) tls_set;
    decltype(&::mosquitto_int_option) int_option;
    decltype(&::mosquitto_connect_async) connect_async;
    decltype(&::mosquitto_loop) loop;
    decltype(&::mosquitto_publish) publish;
    decltype(&::mosquitto_disconnect) disconnect;
    decltype(&::mosquitto_want_write) want_write;
    decltype(&::mosquitto_connect_callback_set) connect_callback_set;
    decltype(&::mosquitto_publish_callback_set) publish_callback_set;
    decltype(&::mosquitto_strerror) strerror;
    decltype(&::mosquitto_connack_string) connack_string;
};

// The pointer type F is deduced from the field passed in, so the cast matches that field's
// declaration. False when the library lacks the symbol.
template <typename F>
bool Resolve(void* library, const char* name, F& f)
{
    f = reinterpret_cast<F>(dlsym(library, name));
    return f != nullptr;
}

MosquittoFunctions LoadMosquitto()
{
    // Value-initialised, so every early return hands back loaded == false and null pointers
    // instead of garbage.
    MosquittoFunctions f{};
    // Stays loaded to the end: the TLS library under it cannot be unloaded.
    void* library = dlopen("libmosquitto.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return f;
    // The chain stops at the first missing symbol and leaves the later pointers null. One missing
    // function therefore makes the whole table unusable, not just the feature that needs it.
    const bool all = Resolve(library, "mosquitto_lib_init", f.lib_init) &&
        Resolve(library, "mosquitto_new", f.create) && Resolve(library, "mosquitto_destroy", f.destroy) &&
        Resolve(library, "mosquitto_username_pw_set", f.username_pw_set) &&
        Resolve(library, "mosquitto_will_set", f.will_set) && Resolve(library, "mosquitto_tls_set", f.tls_set) &&
        Resolve(library, "mosquitto_int_option", f.int_option) &&
        Resolve(library, "mosquitto_connect_async", f.connect_async) &&
        Resolve(library, "mosquitto_loop", f.loop) && Resolve(library, "mosquitto_publish", f.publish) &&
        Resolve(library, "mosquitto_disconnect", f.disconnect) &&
        Resolve(library, "mosquitto_want_write", f.want_write) &&
        Resolve(library, "mosquitto_connect_callback_set", f.connect_callback_set) &&
        Resolve(library, "mosquitto_publish_callback_set", f.publish_callback_set) &&
        Resolve(library, "mosquitto_strerror", f.strerror) &&
        Resolve(library, "mosquitto_connack_string", f.connack_string);
    // lib_init runs only when all symbols resolved, since && skips the call through a possibly
    // null pointer. It must succeed before create is called.
    f.loaded = all && f.lib_init() == MOSQ_ERR_SUCCESS;
    return f;
}

// Loads the library on the first call and returns null if that failed. The result is kept for the
// life of the process, failure included: a later Start() does not try dlopen again.
const MosquittoFunctions* Mosquitto()
{
    static std::once_flag once;
    static MosquittoFunctions functions{};
    std::call_once(once, [] { functions = LoadMosquitto(); });
    return functions.loaded ? &functions : nullptr;
}

// Home Assistant takes only these characters in a discovery id.
std::string DiscoveryId(const std::string& text)
{
    std::string id;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-';
        // One underscore per replaced byte, not per character: "Yard cam/1" becomes "Yard_cam_1",
        // and a two-byte UTF-8 letter becomes "__".
        id += plain ? c : '_';
    }
    return id;
}

// + and # are wildcards for subscribers and not allowed in a published topic. Slashes at either
// end would make empty levels: with "cam/", Topic("state") would give "cam//state".
bool ValidTopic(const std::string& topic)
{
    return !topic.empty() && topic.find_first_of("+#") == std::string::npos && topic.front() != '/' &&
        topic.back() != '/';
}

} // namespace

namespace platform {

// Splits "host", "host:port", "[v6]" or "[v6]:port" into host and port. host and port may already
// be overwritten when it returns false, so use them only after true.
bool ParseMqttBroker(const std::string& text, bool tls, std::string& host, int& port)
{
    // The usual MQTT ports, with and without TLS; they stand when the text names no port.
    port = tls ? 8883 : 1883;
    std::string rest = text;
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return false;
        // For "[::1]:8883" close is 4, so the host is the three characters "::1" and ":8883" is
        // left for the port.
        host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            // A colon with nothing after it is an error, not a request for the default port.
            portText = rest.substr(1);
            if (portText.empty())
                return false;
        }
    } else {
        const size_t colon = rest.find(':');
        // More than one colon: a bare IPv6 address without a port.
        if (colon != std::string::npos && rest.find(':', colon + 1) == std::string::npos) {
            host = rest.substr(0, colon);
            portText = rest.substr(colon + 1);
            if (portText.empty())
                return false;
        } else {
            host = rest;
        }
    }
    // Also catches "[]" and ":1883", whose host part is empty, and a pasted URL path, whose slash
    // ends up in the host.
    if (host.empty() || host.find_first_of(" \t/") != std::string::npos)
        return false;
    if (!portText.empty()) {
        // At most five digits keeps std::stoi within int, so it cannot throw: the largest value is
        // 99999, which the range check below then rejects.
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            return false;
        port = std::stoi(portText);
        if (port < 1 || port > 65535)
            return false;
    }
    return true;
}

// Everything the worker thread needs. MqttLink and the thread share ownership, so the thread can
// outlive the MqttLink object.
struct MqttLink::State {
    MqttOptions options;
    MqttLogSink log;
    // host, port and where are written by Start() before the thread exists; the thread then reads
    // them without a lock. They must not change once it runs.
    std::string host;
    int port = 0;
    std::string where; // "host:port" for the log
    std::string id;
    std::string name;
    std::vector<std::pair<std::string, std::string>> discovery; // topic, payload

    // Guards stop, finished, picture, status and the two version counters.
    std::mutex mutex;
    // Serves both directions: Stop() wakes the thread from its retry pause, and the thread tells
    // Stop() that it has finished. Each waiter checks its own flag.
    std::condition_variable wake;
    bool stop = false;
    bool finished = false;
    // The newest picture and status not yet acknowledged by the broker.
    std::shared_ptr<const std::vector<unsigned char>> picture;
    // Counts the pictures handed in, so the thread can tell whether the one acknowledged is still
    // the newest. The first is 1, which leaves 0 to mean "nothing sent yet" in RunConnection().
    uint64_t pictureVersion = 0;
    std::optional<std::string> status;
    uint64_t statusVersion = 0;
    // Atomic so that Connected() can read it without the mutex.
    std::atomic<bool> connected{false};

    std::mutex logMutex;
    bool logClosed = false;

    // The sink runs with logMutex held. That makes Stop() wait for a running call before it closes
    // the log, and it means the sink must not call Stop() itself.
    void Log(MqttLogLevel level, const std::string& text)
    {
        std::lock_guard lock(logMutex);
        if (!logClosed && log)
            log(level, text);
    }

    std::string Topic(const char* leaf) const { return options.topic + "/" + leaf; }
};

namespace {

// What the libmosquitto callbacks of one connection attempt report.
struct Attempt {
    // Empty until the broker answers the login; 0 is acceptance, so it cannot stand for "no
    // answer".
    std::optional<int> connack;
    std::vector<int> acknowledged;
};

// The callbacks run inside m.loop() on the worker thread, so Attempt needs no lock. They only take
// notes; RunConnection() acts on them after loop returns.
void OnConnect(mosquitto*, void* user, int rc)
{
    static_cast<Attempt*>(user)->connack = rc;
}

void OnPublish(mosquitto*, void* user, int mid)
{
    static_cast<Attempt*>(user)->acknowledged.push_back(mid);
}

// MOSQ_ERR_ERRNO only says that the cause is in errno. The caller passes the value it saved right
// after the failing call, because later calls may have changed errno.
std::string ErrorText(const MosquittoFunctions& m, int rc, int savedErrno)
{
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(savedErrno);
    return m.strerror(rc);
}

// Runs one connection attempt to its end: the broker lost or refused, or
// stop. True when the broker accepted the login.
bool RunConnection(const MosquittoFunctions& m, MqttLink::State& s, std::string& failure, bool& refusedLogin)
{
    // The library holds a pointer to this for its callbacks, so it has to outlive mosq; each
    // return below destroys mosq first.
    Attempt attempt;
    // With no client id the library makes one up, which requires a clean session. The broker
    // therefore remembers nothing between attempts, and what was not acknowledged is sent again
    // from State.
    mosquitto* mosq = m.create(nullptr, true, &attempt);
    if (!mosq) {
        failure = "out of memory";
        return false;
    }
    const MqttOptions& o = s.options;
    // Fixes the meaning of the refusal codes tested below, which are those of MQTT 3.1.1.
    m.int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    m.connect_callback_set(mosq, OnConnect);
    m.publish_callback_set(mosq, OnPublish);
    if (!o.username.empty())
        m.username_pw_set(mosq, o.username.c_str(), o.password.empty() ? nullptr : o.password.c_str());
    const std::string stateTopic = s.Topic("state");
    // The will travels in the connect packet, so it must be set before connecting. If the link
    // breaks without a disconnect, the broker publishes "offline" for us. It is retained, so late
    // subscribers see it too.
    m.will_set(mosq, stateTopic.c_str(), 7, "offline", 1, true);
    if (o.tls) {
        if (!o.caFile.empty()) {
            const int rc = m.tls_set(mosq, o.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                failure = "the CA file " + o.caFile + " cannot be used: " + m.strerror(rc);
                m.destroy(mosq);
                return false;
            }
        } else {
            m.int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        }
    }

    bool accepted = false;
    // Cleared so that a value left by some earlier call is not reported as the cause of this
    // failure.
    errno = 0;
    // Does not wait for the broker's answer to the login; that arrives through OnConnect during
    // the loop calls below. 60 is the keepalive in seconds.
    int rc = m.connect_async(mosq, s.host.c_str(), s.port, 60);
    int savedErrno = errno;
    const Clock::time_point started = Clock::now();
    // -1 means nothing in flight. The sending versions start at 0 for each connection, so a
    // picture or status left unacknowledged by the last one counts as new and goes out again.
    int pictureMid = -1, statusMid = -1;
    uint64_t pictureSending = 0, statusSending = 0;
    bool stopping = false;
    while (rc == MOSQ_ERR_SUCCESS) {
        {
            std::lock_guard lock(s.mutex);
            stopping = s.stop;
        }
        if (stopping)
            break;
        errno = 0;
        // Waits at most 50 ms for traffic, which bounds how long a stop request or a new picture
        // goes unnoticed here.
        rc = m.loop(mosq, 50, 1);
        savedErrno = errno;
        if (attempt.connack && !accepted) {
            if (*attempt.connack != 0) {
                const int code = *attempt.connack;
                // In MQTT 3.1.1, 4 is a bad user name or password and 5 is not authorised. Other
                // codes, such as 3 for server unavailable, count as ordinary failures.
                refusedLogin = code == 4 || code == 5;
                failure = m.connack_string(code);
                break;
            }
            accepted = true;
            s.connected = true;
            s.Log(MqttLogLevel::Info, "MQTT: connected to " + s.where);
            // Replaces the retained "offline" that an earlier will or shutdown may have left on
            // the topic.
            m.publish(mosq, nullptr, stateTopic.c_str(), 6, "online", 1, true);
            if (o.discovery)
                for (const auto& [topic, payload] : s.discovery)
                    m.publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true);
        }
        if (!accepted) {
            // The timeout applies only while loop succeeds; otherwise the library's own error is
            // the better explanation and is filled in after the loop.
            if (rc == MOSQ_ERR_SUCCESS && Clock::now() - started > o.connectTimeout) {
                failure = "no answer from the broker";
                break;
            }
            continue;
        }
        // The broker has the picture or status it acknowledged: let go of it
        // unless a newer one came meanwhile.
        for (const int mid : attempt.acknowledged) {
            // Acknowledgements of the "online" and discovery messages land here too and match
            // neither id. Example: version 3 is in flight when version 4 arrives; the answer to 3
            // frees the slot but keeps the picture, and 4 goes out in this same pass.
            std::lock_guard lock(s.mutex);
            if (mid == pictureMid) {
                pictureMid = -1;
                if (s.pictureVersion == pictureSending)
                    s.picture.reset();
            } else if (mid == statusMid) {
                statusMid = -1;
                if (s.statusVersion == statusSending)
                    s.status.reset();
            }
        }
        attempt.acknowledged.clear();
        // One picture in flight at a time: the next is whatever is newest
        // when the broker has taken this one.
        std::shared_ptr<const std::vector<unsigned char>> picture;
        std::optional<std::string> status;
        {
            std::lock_guard lock(s.mutex);
            if (pictureMid < 0 && s.picture && s.pictureVersion != pictureSending) {
                // Only the pointer is copied under the lock. The publish happens outside it, so
                // PublishPicture() is not held up, and replacing s.picture meanwhile leaves these
                // bytes alive.
                picture = s.picture;
                pictureSending = s.pictureVersion;
            }
            if (statusMid < 0 && s.status && s.statusVersion != statusSending) {
                status = s.status;
                statusSending = s.statusVersion;
            }
        }
        if (picture) {
            const std::string topic = s.Topic("image");
            m.publish(mosq, &pictureMid, topic.c_str(), static_cast<int>(picture->size()), picture->data(), 1, true);
        }
        if (status) {
            const std::string topic = s.Topic("status");
            m.publish(mosq, &statusMid, topic.c_str(), static_cast<int>(status->size()), status->data(), 1, true);
        }
    }
    // A refusal or timeout has already set its own text, which must not be overwritten.
    if (rc != MOSQ_ERR_SUCCESS && failure.empty())
        failure = ErrorText(m, rc, savedErrno);
    // A clean disconnect makes the broker discard the will, hence the explicit message. It must be
    // queued before the disconnect.
    if (stopping && accepted) {
        // Leaving on purpose: no last will, so say it ourselves.
        m.publish(mosq, nullptr, stateTopic.c_str(), 7, "offline", 0, true);
        m.disconnect(mosq);
        // Gives the two packets up to 300 ms to leave. Loop stops returning success once the
        // connection is closed, which usually ends this sooner.
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(300);
        while (Clock::now() < until && m.loop(mosq, 20, 1) == MOSQ_ERR_SUCCESS) {
        }
    }
    s.connected = false;
    m.destroy(mosq);
    return accepted;
}

} // namespace

MqttLink::MqttLink(MqttOptions options, MqttLogSink log) : m_state(std::make_shared<State>())
{
    m_state->options = std::move(options);
    m_state->log = std::move(log);
    MqttOptions& o = m_state->options;
    m_state->name = o.cameraName.empty() ? "Vornet Cam" : o.cameraName;
    // Falls back to the topic, so "home/cam1" without a camera id gives "home_cam1".
    m_state->id = DiscoveryId(o.cameraId.empty() ? o.topic : o.cameraId);
    // Must come last: the topic and config builders read the options, name and id set above.
    m_state->discovery = {{CameraConfigTopic(), CameraConfig()}, {SensorConfigTopic(), SensorConfig()}};
}

MqttLink::~MqttLink()
{
    Stop();
}

std::string MqttLink::StateTopic() const
{
    return m_state->Topic("state");
}

std::string MqttLink::ImageTopic() const
{
    return m_state->Topic("image");
}

std::string MqttLink::StatusTopic() const
{
    return m_state->Topic("status");
}

std::string MqttLink::CameraConfigTopic() const
{
    return "homeassistant/camera/" + m_state->id + "/config";
}

std::string MqttLink::SensorConfigTopic() const
{
    return "homeassistant/sensor/" + m_state->id + "_status/config";
}

namespace {

// Both configs carry the same identifier, which lets Home Assistant show camera and sensor as one
// device.
QJsonObject Device(const std::string& id, const std::string& name)
{
    return QJsonObject{{"identifiers", QJsonArray{QString::fromStdString(id)}},
        {"name", QString::fromStdString(name)}, {"manufacturer", "Vornet Technologies"}, {"model", "Vornet Cam"}};
}

} // namespace

std::string MqttLink::CameraConfig() const
{
    const State& s = *m_state;
    const QJsonObject config{{"name", QString::fromStdString(s.name)},
        {"unique_id", QString::fromStdString(s.id)}, {"topic", QString::fromStdString(ImageTopic())},
        {"availability_topic", QString::fromStdString(StateTopic())}, {"payload_available", "online"},
        {"payload_not_available", "offline"}, {"device", Device(s.id, s.name)}};
    return QJsonDocument(config).toJson(QJsonDocument::Compact).toStdString();
}

// The sensor's value is the "upload" field of the status JSON, and the whole object becomes its
// attributes. PublishStatus() therefore has to be given a JSON object with that key.
std::string MqttLink::SensorConfig() const
{
    const State& s = *m_state;
    const QJsonObject config{{"name", QString::fromStdString(s.name + " status")},
        {"unique_id", QString::fromStdString(s.id + "_status")}, {"state_topic", QString::fromStdString(StatusTopic())},
        {"value_template", "{{ value_json.upload }}"},
        {"json_attributes_topic", QString::fromStdString(StatusTopic())},
        {"availability_topic", QString::fromStdString(StateTopic())}, {"payload_available", "online"},
        {"payload_not_available", "offline"}, {"device", Device(s.id, s.name)}};
    return QJsonDocument(config).toJson(QJsonDocument::Compact).toStdString();
}

bool MqttLink::Start()
{
    if (m_started)
        return true;
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        // A stopped link cannot be started again. This also keeps a thread that outlasted Stop()
        // from having host and port rewritten under it.
        if (s.stop)
            return false;
    }
    if (!ParseMqttBroker(s.options.broker, s.options.tls, s.host, s.port)) {
        s.Log(MqttLogLevel::Error, "MQTT: the broker address \"" + s.options.broker + "\" is not host[:port]");
        return false;
    }
    if (!ValidTopic(s.options.topic)) {
        s.Log(MqttLogLevel::Error, "MQTT: the topic \"" + s.options.topic + "\" cannot be published to");
        return false;
    }
    // An IPv6 host gets its brackets back: "::1" with port 1883 reads "[::1]:1883".
    s.where = (s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
    const MosquittoFunctions* m = Mosquitto();
    if (!m) {
        s.Log(MqttLogLevel::Error, "MQTT: libmosquitto could not be loaded");
        return false;
    }
    m_started = true;
    // Captures the shared state and not this, because the detached thread may still run after the
    // MqttLink is gone.
    std::thread([m, state = m_state] {
        State& s = *state;
        std::chrono::milliseconds pause = s.options.firstRetryPause;
        std::string lastFailure;
        bool loginRefused = false;
        for (;;) {
            std::string failure;
            bool refusedLogin = false;
            const bool accepted = RunConnection(*m, s, failure, refusedLogin);
            std::unique_lock lock(s.mutex);
            if (s.stop)
                break;
            // Released while logging, so a slow sink does not block PublishPicture() or
            // PublishStatus().
            lock.unlock();
            if (accepted) {
                // An accepted login ends the run of failures: the pause starts small again and an
                // old error may be logged once more.
                pause = s.options.firstRetryPause;
                lastFailure.clear();
                loginRefused = false;
                s.Log(MqttLogLevel::Error, "MQTT: connection to " + s.where + " lost: " + failure);
            } else if (refusedLogin) {
                // Once, not at every attempt: the password will not mend itself.
                if (!loginRefused)
                    s.Log(MqttLogLevel::Error, "MQTT: the broker refused the login");
                loginRefused = true;
            } else if (failure != lastFailure) {
                s.Log(MqttLogLevel::Error, "MQTT: cannot connect to " + s.where + ": " + failure);
                lastFailure = failure;
            }
            lock.lock();
            // Stop() cuts the pause short; the flag in the predicate also covers a stop set just
            // before the wait began.
            s.wake.wait_for(lock, pause, [&] { return s.stop; });
            if (s.stop)
                break;
            // With a first pause of 1 s and a maximum of 10 s, the waits are 1, 2, 4, 8, 10, 10
            // and so on.
            pause = std::min(pause * 2, s.options.maxRetryPause);
        }
        // Both ways out of the loop released their lock on leaving its scope, so taking the mutex
        // again here does not deadlock.
        std::lock_guard lock(s.mutex);
        s.finished = true;
        s.wake.notify_all();
    }).detach();
    return true;
}

void MqttLink::Stop()
{
    // Makes a second call, such as the destructor's after an explicit Stop(), do nothing.
    if (!m_started)
        return;
    m_started = false;
    State& s = *m_state;
    {
        std::unique_lock lock(s.mutex);
        s.stop = true;
        s.wake.notify_all();
        // A thread stuck in a name look-up or a TLS handshake finishes on its
        // own later; it keeps its state alive and logs nothing more.
        s.wake.wait_for(lock, std::chrono::milliseconds(900), [&] { return s.finished; });
    }
    // Once this returns, the sink is not called again, so whatever it refers to may be destroyed.
    std::lock_guard lock(s.logMutex);
    s.logClosed = true;
}

// Stores the picture and returns without touching the network. An unsent older picture is
// replaced, not queued, and one handed in while offline waits for the next connection.
void MqttLink::PublishPicture(std::vector<unsigned char> jpeg)
{
    auto picture = std::make_shared<const std::vector<unsigned char>>(std::move(jpeg));
    std::lock_guard lock(m_state->mutex);
    m_state->picture = std::move(picture);
    ++m_state->pictureVersion;
}

// Follows the same rule as pictures: only the newest status is kept until the broker acknowledges
// it.
void MqttLink::PublishStatus(std::string json)
{
    std::lock_guard lock(m_state->mutex);
    m_state->status = std::move(json);
    ++m_state->statusVersion;
}

// True from the accepted login until the attempt ends. It can be out of date as soon as it is
// read.
bool MqttLink::Connected() const
{
    return m_state->connected;
}

} // namespace platform
