#ifndef VEXLOR_TOOLS_VEXLOR_MQTTCLIENT_H
#define VEXLOR_TOOLS_VEXLOR_MQTTCLIENT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

struct mosquitto;
struct mosquitto_message;

namespace VexlorCli {

// One session with an MQTT 3.1.1 broker through libmosquitto, which keeps it alive and
// opens it again after a loss (1 s, doubling up to 30 s): a will, publishing and
// subscribing, and what arrives handed to callbacks from libmosquitto's own thread.
class MqttClient {
public:
    struct Settings {
        std::string host;
        uint16_t port = 1883;
        std::string clientId;
        int keepAliveSeconds = 30;
        std::string username;  // none: no login
        std::string password;
        // TLS (mqtts): the CA that signed the broker's certificate, and this client's own
        // certificate and key when the broker asks for one. No CA: plain MQTT.
        std::string caFile;
        std::string certFile;
        std::string keyFile;
    };
    // connected: the session opened (true) or ended (false). Called from the client's
    // thread; the will may be set again from there, for the next session.
    using SessionHandler = std::function<void(bool connected)>;
    using MessageHandler =
        std::function<void(const std::string& topic, const std::string& payload)>;

    MqttClient(Settings settings, SessionHandler onSession, MessageHandler onMessage);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // The message the broker publishes when the session ends without a disconnect; for
    // the next session opened.
    void setWill(const std::string& topic, const std::string& payload, int qos, bool retain);
    // Opens the session in the background; raises std::runtime_error with libmosquitto's
    // words for a setting it refuses.
    void start();
    bool isConnected() const noexcept { return connected_; }
    // Whether the message was handed to libmosquitto (QoS 1 and 2 are sent again by it
    // until acknowledged within the session).
    bool publish(const std::string& topic, const std::string& payload, int qos, bool retain);
    bool subscribe(const std::string& pattern, int qos);

private:
    static void onConnect(mosquitto* mosq, void* self, int rc);
    static void onDisconnect(mosquitto* mosq, void* self, int rc);
    static void onMessage(mosquitto* mosq, void* self, const mosquitto_message* message);
    static void onLog(mosquitto* mosq, void* self, int level, const char* text);

    Settings settings_;
    SessionHandler onSession_;
    MessageHandler onMessage_;
    mosquitto* mosq_ = nullptr;
    std::atomic<bool> connected_{false};
    std::string lastError_;  // of libmosquitto's thread: each error said once in a row
    bool started_ = false;
};

}  // namespace VexlorCli

#endif
