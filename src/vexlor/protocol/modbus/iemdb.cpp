#include <vexlor/protocol/modbus/iemdb.h>
#include <vexlor/protocol/modbus/mb_master.h>
#include <vexlor/protocol/modbus/mb_tcp.h>

#include <cerrno>
#include <cstdio>

namespace Vexlor::Protocol {

static constexpr int FIRST_CHANNEL_COUNT = 64;
static constexpr int UNIT_ID = 1;
static constexpr int SEND_ATTEMPTS = 1;
static constexpr struct timespec REPLY_TIMEOUT = {2, 0};

int IeMdbInit() { return mb_master_init(FIRST_CHANNEL_COUNT); }

int IeMdbSetChannelLimit(int limit) { return modbus_set_node_limit(limit) < 0 ? -2 : 0; }

int IeMdbChannelLimit() { return modbus_node_limit(); }

int IeMdbExit() {
    mb_master_done();
    return 0;
}

int IeMdbOpen(const char* hostName, const char* plcIP, int32_t baseAddress) {
    const char* host = hostName != nullptr ? hostName : plcIP;
    if (host == nullptr) {
        std::printf("#Error: ipstr NULL\n");
        return -2;
    }
    const IeMdbLink link = {"502", {2, 0}, REPLY_TIMEOUT};
    const int channel = IeMdbOpenLink(host, baseAddress, link, nullptr);
    return channel == -1 ? -3 : channel;
}

int IeMdbOpenLink(const char* host, int32_t baseAddress, const IeMdbLink& link, int* sysError) {
    if (sysError != nullptr) *sysError = 0;
    if (host == nullptr) return -2;
    network_t network = {};
    network.name = host;
    network.addr.naf = naf_tcp;
    network.addr.addr.tcp = {host, link.service != nullptr ? link.service : "502", 1};
    network.timeout = link.replyTimeout;
    network.send_retries = SEND_ATTEMPTS;
    network.nd = mb_master_connect(network.addr);
    if (network.nd == MODBUS_TABLE_FULL) return IE_CHANNEL_TABLE_FULL;
    if (network.nd < 0) return -1;
    if (modbus_set_connect_timeout(network.nd, &link.connectTimeout) < 0) {
        mb_master_close(network.nd);
        return -2;
    }
    // The test read opens the connection and proves that the server answers.
    uint8_t probe[2];
    errno = 0;
    if (read_bdata(UNIT_ID, baseAddress / 2, sizeof probe, probe, network.nd,
                   static_cast<int>(network.send_retries), &network.timeout) < 0) {
        const int error = errno;  // before the closing calls touch it
        mb_master_close(network.nd);
        if (sysError != nullptr) *sysError = error;
        return -3;
    }
    return network.nd;
}

int IeMdbClose(int cid) { return mb_master_close(cid) < 0 ? -4 : 0; }

int IeMBreadData(int cid, uint16_t dataOfs, uint16_t dataSize, void* dataBuffer,
                 const struct timespec* replyTimeout) {
    if (dataSize == 0) return 0;
    const struct timespec* timeout = replyTimeout != nullptr ? replyTimeout : &REPLY_TIMEOUT;
    return read_bdata(UNIT_ID, dataOfs, dataSize, dataBuffer, cid, SEND_ATTEMPTS, timeout) < 0 ? -6
                                                                                               : 0;
}

int IeMBwriteData(int cid, uint16_t dataOfs, uint16_t dataSize, const void* dataBuffer,
                  const struct timespec* replyTimeout) {
    if (dataSize == 0) return 0;
    const struct timespec* timeout = replyTimeout != nullptr ? replyTimeout : &REPLY_TIMEOUT;
    return write_bdata(UNIT_ID, dataOfs, dataSize, dataBuffer, cid, SEND_ATTEMPTS, timeout) < 0 ? -6
                                                                                                : 0;
}

}  // namespace Vexlor::Protocol
