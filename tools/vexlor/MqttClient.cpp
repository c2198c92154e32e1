#include "MqttClient.h"

#include <mosquitto.h>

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
    mosq_ = mosquitto_new(settings_.clientId.c_str(), true, this);
    if (mosq_ == nullptr) throw std::runtime_error("the MQTT client could not be made");
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(mosq_, &MqttClient::onMessage);
    mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
    mosquitto_log_callback_set(mosq_, &MqttClient::onLog);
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
    if (started_) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
    }
    mosquitto_destroy(mosq_);
}

void MqttClient::setWill(const std::string& topic, const std::string& payload, int qos,
                         bool retain) {
    require(mosquitto_will_set(mosq_, topic.c_str(), static_cast<int>(payload.size()),
                               payload.data(), qos, retain),
            "the MQTT will");
}

void MqttClient::start() {
    require(mosquitto_loop_start(mosq_), "the MQTT client's thread");
    started_ = true;
    // A broker that is not there yet, or refuses the handshake, is tried again on the
    // reconnection schedule; only settings libmosquitto refuses end the command.
    const int rc = mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port,
                                           settings_.keepAliveSeconds);
    if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_NOMEM)
        require(rc, "the broker " + settings_.host + ":" + std::to_string(settings_.port));
    if (rc != MOSQ_ERR_SUCCESS)
        std::cerr << "vexlor bridge: MQTT: the broker " << settings_.host << ":" << settings_.port
                  << ": " << (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc))
                  << std::endl;
}

bool MqttClient::publish(const std::string& topic, const std::string& payload, int qos,
                         bool retain) {
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, retain) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::subscribe(const std::string& pattern, int qos) {
    return mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

void MqttClient::onConnect(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MqttClient*>(self);
    if (rc != 0) {
        // Refused (a wrong login, say): said once a refusal, libmosquitto tries again.
        std::cerr << "vexlor bridge: the broker refused the session: "
                  << mosquitto_connack_string(rc) << std::endl;
        return;
    }
    client->connected_ = true;
    client->lastError_.clear();
    if (client->onSession_) client->onSession_(true);
}

void MqttClient::onDisconnect(mosquitto*, void* self, int) {
    auto* client = static_cast<MqttClient*>(self);
    const bool was = client->connected_.exchange(false);
    if (was && client->onSession_) client->onSession_(false);
}

// What fails below the session (a TLS handshake refused, say), in libmosquitto's words.
void MqttClient::onLog(mosquitto*, void* self, int level, const char* text) {
    auto* client = static_cast<MqttClient*>(self);
    if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr || client->lastError_ == text) return;
    client->lastError_ = text;
    std::cerr << "vexlor bridge: MQTT: " << text << std::endl;
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<MqttClient*>(self);
    if (!client->onMessage_ || message->topic == nullptr) return;
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<size_t>(message->payloadlen));
    client->onMessage_(message->topic, payload);
}

}  // namespace VexlorCli
