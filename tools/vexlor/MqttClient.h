#ifndef VEXLOR_TOOLS_VEXLOR_MQTTCLIENT_H
#define VEXLOR_TOOLS_VEXLOR_MQTTCLIENT_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace VexlorCli {

// One session with an MQTT 3.1.1 broker through libmosquitto, kept alive and opened again
// after a loss (1 s, doubling up to 30 s) by a network thread of ours, the only one that
// calls libmosquitto once started: a will, publishing and subscribing (queued by any
// thread, sent by that one), and what arrives handed to callbacks from it. The thread
// waits with poll(): libmosquitto's own thread waits with select() and ends without a
// word once the socket is numbered past FD_SETSIZE, as beside a thousand controllers'
// links.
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
    // connected: the session opened (true) or ended (false). Called from the network
    // thread; the will may be set again from there, for the next session.
    using SessionHandler = std::function<void(bool connected)>;
    using MessageHandler =
        std::function<void(const std::string& topic, const std::string& payload)>;

    MqttClient(Settings settings, SessionHandler onSession, MessageHandler onMessage);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // The message the broker publishes when the session ends without a disconnect; for
    // the next session opened. Before start(), or from the handlers.
    void setWill(const std::string& topic, const std::string& payload, int qos, bool retain);
    // Opens the session in the background; raises std::runtime_error for settings that
    // no broker can take.
    void start();
    bool isConnected() const noexcept { return connected_; }
    // Queues the message for the open session (false: none is open); the network thread
    // sends it once flushed, or within a second (QoS 1 and 2 are sent again by libmosquitto
    // until acknowledged within the session). Any thread.
    bool publish(std::string topic, std::string payload, int qos, bool retain);
    // Sends what is queued now: one wake-up of the network thread for a batch.
    void flush() noexcept;
    bool subscribe(const std::string& pattern, int qos);

private:
    using Seconds = std::chrono::duration<double>;

    void run();
    // One round of the session: what the broker sent read, what is queued written, the
    // keep-alive kept; false once the session is lost.
    bool serve();
    void sendQueued();
    void disconnect();
    // Opens the session again; false when the broker cannot be reached now.
    bool reconnect();
    // Waits until woken or `wait` has passed; false when stopping.
    bool pause(Seconds wait);
    void wake() noexcept;
    void drainWakes() noexcept;
    // The error of an attempt, once in a row.
    void say(const std::string& error);

    static void onConnect(mosquitto* mosq, void* self, int rc);
    static void onDisconnect(mosquitto* mosq, void* self, int rc);
    static void onMessage(mosquitto* mosq, void* self, const mosquitto_message* message);
    static void onLog(mosquitto* mosq, void* self, int level, const char* text);

    Settings settings_;
    SessionHandler onSession_;
    MessageHandler onMessage_;
    mosquitto* mosq_ = nullptr;
    std::atomic<bool> connected_{false};
    struct Outgoing {
        std::string topic;  // or the pattern of a subscription
        std::string payload;
        int qos;
        bool retain;
        bool subscribe;
    };
    std::mutex queueMux_;
    std::vector<Outgoing> queue_;
    std::string lastError_;  // of the network thread: each error said once in a row
    int wakeFd_ = -1;        // an eventfd: something to send, or stop
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> stopping_{false};
    bool everConnected_ = false;  // of the network thread
    std::thread thread_;
};

}  // namespace VexlorCli

#endif
