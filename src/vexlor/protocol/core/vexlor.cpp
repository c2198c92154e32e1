#include <arpa/inet.h>
#include <vexlor/protocol/core/TcpTransport.h>
#include <vexlor/protocol/core/ie_error.h>
#include <vexlor/protocol/core/vexlor.h>
#include <vexlor/protocol/modbus/sin_util.h>

#include <cerrno>

namespace Vexlor::Protocol {

namespace {

constexpr double PING_TIMEOUT_S = 1.0;
constexpr uint16_t RFC_PORT = 102;

// A TCP connect to port 102 of the dotted address: silence or no way to the host is no
// answer; anything else, a refusal above all, is one.
int rfcPing(const char* ip) {
    TcpTransport probe;
    const TransportResult result = probe.connect(ip, RFC_PORT, PING_TIMEOUT_S);
    switch (result) {
        case TransportResult::TimedOut:
        case TransportResult::Lost:
        case TransportResult::Unreachable:
            return IE_TIMEOUT;
        case TransportResult::SystemError:
            return probe.lastErrno() == EHOSTDOWN ? IE_TIMEOUT : IE_SYSTEM_ERROR;
        default:
            return IE_OK;
    }
}

}  // namespace

void IeInit() { IeMdbInit(); }

const char* IeGetErrorMessage(int err) { return ie_strerror(err); }

int IeRfcPing(const char* hostName, const char* plcIP) {
    if (hostName == nullptr && plcIP == nullptr) return IE_BAD_PARAMETER;
    // address may point into this buffer, so it must live until rfcPing() returns.
    char resolved[INET_ADDRSTRLEN];
    const char* address = plcIP;
    struct in_addr found;
    // A name that cannot be resolved falls back to plcIP, if given.
    if (hostName != nullptr && sin_resolve_ipv4(hostName, &found) == 0 &&
        inet_ntop(AF_INET, &found, resolved, sizeof resolved) != nullptr) {
        address = resolved;
    }
    if (address == nullptr) return IE_HOSTNAME_UNKNOWN;
    struct in_addr parsed;
    // Only dotted text passes, so connect() needs no name lookup that could outlast the ping's
    // time-out.
    if (inet_pton(AF_INET, address, &parsed) != 1) return IE_BAD_PARAMETER;
    return rfcPing(address);
}

}  // namespace Vexlor::Protocol
