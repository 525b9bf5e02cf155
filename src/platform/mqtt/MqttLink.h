#pragma once

#include "platform/secret/SecretString.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// How the camera reaches an MQTT broker (Home Assistant's, usually).
struct MqttOptions {
    std::string broker; // host[:port]; 1883 by default, 8883 with TLS
    bool tls = false;
    std::string caFile; // with TLS: the broker's CA; empty for the system's
    std::string username;
    SecretString password;
    std::string topic; // the camera's base topic, e.g. "vornetcam/garden"
    bool discovery = true;
    std::string cameraName; // shown by Home Assistant; "Vornet Cam" when empty
    std::string cameraId;   // unique id for discovery; made from the topic when empty
    // The first pause after a failed connection; it doubles up to maxRetryPause.
    std::chrono::milliseconds firstRetryPause{1000};
    std::chrono::milliseconds maxRetryPause{60000};
    // How long the broker may take to accept the login.
    std::chrono::milliseconds connectTimeout{10000};
};

enum class MqttLogLevel { Info, Error };
// Called on the link's own thread; never after Stop() has returned.
using MqttLogSink = std::function<void(MqttLogLevel, const std::string&)>;

// Splits "host[:port]" ("[v6]:port" too); the port defaults to 1883, or 8883
// with TLS. False for an empty host or a bad port.
bool ParseMqttBroker(const std::string& text, bool tls, std::string& host, int& port);

// The link to the broker, on a thread of its own. libmosquitto is loaded by
// the first Start(), so a program without MQTT never maps it (nor the TLS
// libraries it brings).
//
// While connected: `<topic>/state` is "online" (retained; the broker's last
// will makes it "offline" when the link dies), the newest picture is the
// retained `<topic>/image`, the newest status `<topic>/status`, and with
// discovery Home Assistant's camera and status sensor are announced on each
// connection. Publish calls only hand the data over: they never wait for the
// network, and a picture not yet sent is replaced by a newer one.
class MqttLink {
public:
    explicit MqttLink(MqttOptions options, MqttLogSink log = {});
    ~MqttLink(); // stops
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Starts the link's thread. False, with an ERROR line, when the options
    // are unusable or libmosquitto cannot be loaded. A stopped link stays
    // stopped: new options make a new link.
    bool Start();
    // Says "offline" when connected, and ends the link within a second in
    // every case (a thread stuck in the network is left to finish alone).
    void Stop();

    void PublishPicture(std::vector<unsigned char> jpeg);
    // `json`: the last grab and upload outcome, e.g.
    // {"grab":"ok","upload":"failed","time":"2026-12-18T13:00:00"}. The
    // discovered status sensor shows "upload"; every key is an attribute.
    void PublishStatus(std::string json);

    bool Connected() const;

    // The topics and discovery messages the link publishes (for its callers and tests).
    std::string StateTopic() const;
    std::string ImageTopic() const;
    std::string StatusTopic() const;
    std::string CameraConfigTopic() const;
    std::string SensorConfigTopic() const;
    std::string CameraConfig() const;
    std::string SensorConfig() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    bool m_started = false;
};

} // namespace platform
