/*
 * Runs an MQTT session on one network thread: the constructor prepares the libmosquitto handle,
 * start() makes the eventfd and the thread, and run() connects, serves and waits in turn until the
 * destructor sets stopping_. Callers reach that thread through a queue guarded by queueMux_ and a
 * wake-up on the eventfd; sendQueued() takes the queue over and hands it to libmosquitto. What the
 * broker sends comes back through static callbacks, which find their client in the user pointer.
 * connected_ is set by an accepted handshake and cleared by the disconnect callback.
 */
#include "MqttClient.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace VexlorCli {

namespace {

// libmosquitto's process-wide set-up, once, before the first client.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

void require(int rc, const std::string& what) {
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error(what + ": " + mosquitto_strerror(rc));
}

}  // namespace

MqttClient::MqttClient(Settings settings, SessionHandler onSession, MessageHandler onMessage)
    : settings_(std::move(settings)),
      onSession_(std::move(onSession)),
      onMessage_(std::move(onMessage)) {
    initLibrary();
    // A clean session (true): the broker forgets the subscriptions when it ends, so they have to
    // be made again after each opening. `this` comes back to the callbacks as `self`.
    mosq_ = mosquitto_new(settings_.clientId.c_str(), true, this);
    if (mosq_ == nullptr) throw std::runtime_error("the MQTT client could not be made");
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(mosq_, &MqttClient::onMessage);
    mosquitto_log_callback_set(mosq_, &MqttClient::onLog);
    // The certificate and the key go in as null when not set; libmosquitto takes the two together
    // or neither.
    if (!settings_.caFile.empty())
        require(mosquitto_tls_set(mosq_, settings_.caFile.c_str(), nullptr,
                                  settings_.certFile.empty() ? nullptr : settings_.certFile.c_str(),
                                  settings_.keyFile.empty() ? nullptr : settings_.keyFile.c_str(),
                                  nullptr),
                "the TLS settings");
    if (!settings_.username.empty())
        require(mosquitto_username_pw_set(mosq_, settings_.username.c_str(),
                                          settings_.password.c_str()),
                "the broker login");
}

MqttClient::~MqttClient() {
    // Joinable only after start(). The flag is set before the wake, so the thread finds it whether
    // it is in serve() or in pause().
    if (thread_.joinable()) {
        // What was published before, then the disconnect, sent by the network thread.
        stopping_ = true;
        wake();
        thread_.join();
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    mosquitto_destroy(mosq_);
}

void MqttClient::setWill(const std::string& topic, const std::string& payload, int qos,
                         bool retain) {
    require(mosquitto_will_set(mosq_, topic.c_str(), static_cast<int>(payload.size()),
                               payload.data(), qos, retain),
            "the MQTT will");
}

void MqttClient::start() {
    // Checked before there is a thread, so the caller gets the exception; run() could only report
    // the failure and try again.
    if (settings_.host.empty() || settings_.port == 0 || settings_.keepAliveSeconds < 5)
        throw std::runtime_error("the broker " + settings_.host + ":" +
                                 std::to_string(settings_.port) + ": not a broker's address");
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    thread_ = std::thread([this] { run(); });
}

// A broker that is not there yet, or refuses the handshake, is tried again on the
// reconnection schedule, as a session that is lost.
void MqttClient::run() {
    constexpr Seconds longest(30);
    // Without a session in between, the waits are 1, 2, 4, 8, 16 and then 30 seconds, as 32 is cut
    // to `longest`.
    Seconds delay(1);
    while (!stopping_) {
        if (!reconnect()) {
            if (!pause(delay)) return;
            delay = std::min(delay * 2, longest);
            continue;
        }
        while (serve())
            if (connected_) delay = Seconds(1);
        if (stopping_) return;
        if (!pause(delay)) return;
        delay = std::min(delay * 2, longest);
    }
}

bool MqttClient::reconnect() {
    // mosquitto_reconnect() reuses the host, port and keep-alive of an earlier
    // mosquitto_connect(), so that one is called until it has succeeded once. Success here is not
    // yet a session: the broker's answer arrives in onConnect().
    const int rc = everConnected_ ? mosquitto_reconnect(mosq_)
                                  : mosquitto_connect(mosq_, settings_.host.c_str(), settings_.port,
                                                      settings_.keepAliveSeconds);
    if (rc == MOSQ_ERR_SUCCESS) {
        everConnected_ = true;
        return true;
    }
    say("the broker " + settings_.host + ":" + std::to_string(settings_.port) + ": " +
        (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)));
    return false;
}

bool MqttClient::serve() {
    const int socket = mosquitto_socket(mosq_);
    if (socket < 0) return false;
    // revents starts at 0, so a poll interrupted by a signal goes on below as a round with nothing
    // to read. POLLOUT is asked for only with output waiting; a writable socket would otherwise
    // end every poll at once.
    pollfd fds[2] = {
        {socket, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0},
        {wakeFd_, POLLIN, 0}};
    // Often enough for the keep-alive's pings.
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) drainWakes();
    int rc = MOSQ_ERR_SUCCESS;
    // Reading comes before sendQueued(): the handlers run inside this call, so what they queue,
    // such as the subscriptions of a new session, leaves in the same round.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) rc = mosquitto_loop_read(mosq_, 1);
    // Each publish writes its packet at once; what the socket did not take waits for POLLOUT.
    if (rc == MOSQ_ERR_SUCCESS) sendQueued();
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_)) rc = mosquitto_loop_write(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
    if (rc == MOSQ_ERR_SUCCESS && stopping_) disconnect();
    return rc == MOSQ_ERR_SUCCESS && !stopping_;
}

void MqttClient::sendQueued() {
    std::vector<Outgoing> queued;
    {
        // The lock is held for the swap alone, so threads that publish do not wait for the socket
        // writes below.
        const std::lock_guard<std::mutex> lock(queueMux_);
        queued.swap(queue_);
    }
    for (const Outgoing& out : queued) {
        if (out.subscribe) {
            mosquitto_subscribe(mosq_, nullptr, out.topic.c_str(), out.qos);
            continue;
        }
        mosquitto_publish(mosq_, nullptr, out.topic.c_str(), static_cast<int>(out.payload.size()),
                          out.payload.data(), out.qos, out.retain);
    }
}

// The disconnect, once what is queued is written: a second at most.
void MqttClient::disconnect() {
    // A proper disconnect tells the broker to drop the will instead of publishing it.
    mosquitto_disconnect(mosq_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (mosquitto_socket(mosq_) >= 0 && mosquitto_want_write(mosq_) &&
           std::chrono::steady_clock::now() < end) {
        pollfd fd{mosquitto_socket(mosq_), POLLOUT, 0};
        if (poll(&fd, 1, 100) > 0 && mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) break;
    }
}

bool MqttClient::pause(Seconds wait) {
    pollfd fd{wakeFd_, POLLIN, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    // A wake ends the wait early, and the result is still true unless the client is stopping.
    if (poll(&fd, 1, static_cast<int>(ms)) > 0) drainWakes();
    return !stopping_;
}

void MqttClient::wake() noexcept {
    // One write to the eventfd stands for all wakes until drainWakes() clears the flag. A failed
    // write clears it too, so that the next wake tries again.
    if (wakePending_.exchange(true)) return;
    const uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) < 0) wakePending_ = false;
}

// Read before cleared: a wake that comes between finds the flag still set and leaves its
// packet, queued before, to the write that follows.
void MqttClient::drainWakes() noexcept {
    uint64_t count = 0;
    // The first read takes the whole count and sets it to zero; the next one fails on the
    // non-blocking descriptor, which ends the loop.
    while (read(wakeFd_, &count, sizeof count) > 0) {
    }
    wakePending_ = false;
}

void MqttClient::say(const std::string& error) {
    if (error == lastError_) return;
    lastError_ = error;
    std::cerr << "vexlor bridge: MQTT: " << error << std::endl;
}

bool MqttClient::publish(std::string topic, std::string payload, int qos, bool retain) {
    // The session may end right after this test, so true means queued, not sent. There is no wake
    // here: a batch is queued first and flush() wakes the thread once.
    if (!connected_) return false;
    const std::lock_guard<std::mutex> lock(queueMux_);
    queue_.push_back({std::move(topic), std::move(payload), qos, retain, false});
    return true;
}

void MqttClient::flush() noexcept { wake(); }

bool MqttClient::subscribe(const std::string& pattern, int qos) {
    {
        // Unlike publish(), this does not ask for an open session.
        const std::lock_guard<std::mutex> lock(queueMux_);
        queue_.push_back({pattern, std::string(), qos, false, true});
    }
    wake();
    return true;
}

void MqttClient::onConnect(mosquitto* mosq, void* self, int rc) {
    auto* client = static_cast<MqttClient*>(self);
    if (rc != 0) {
        // Refused (a wrong login, say): said once a refusal, libmosquitto tries again.
        std::cerr << "vexlor bridge: the broker refused the session: "
                  << mosquitto_connack_string(rc) << std::endl;
        return;
    }
    client->connected_ = true;
    // A new session starts the reporting afresh: the same error after the next loss is said again.
    client->lastError_.clear();
    // libmosquitto formats every record for a log callback: none while the session is
    // open, where only the opening's failures (TLS) were worth saying.
    mosquitto_log_callback_set(mosq, nullptr);
    if (client->onSession_) client->onSession_(true);
}

void MqttClient::onDisconnect(mosquitto* mosq, void* self, int) {
    auto* client = static_cast<MqttClient*>(self);
    mosquitto_log_callback_set(mosq, &MqttClient::onLog);
    // The handler hears of an end only if it heard of the opening: after a refused handshake the
    // old value is false and nothing is called.
    const bool was = client->connected_.exchange(false);
    if (was && client->onSession_) client->onSession_(false);
}

// What fails below the session (a TLS handshake refused, say), in libmosquitto's words.
void MqttClient::onLog(mosquitto*, void* self, int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr) return;
    static_cast<MqttClient*>(self)->say(text);
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<MqttClient*>(self);
    if (!client->onMessage_ || message->topic == nullptr) return;
    // Copied by length, since a payload may hold zero bytes and libmosquitto frees the message
    // once the callback returns.
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<size_t>(message->payloadlen));
    client->onMessage_(message->topic, payload);
}

}  // namespace VexlorCli
