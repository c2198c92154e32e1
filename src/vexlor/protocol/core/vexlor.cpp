#include <arpa/inet.h>
#include <vexlor/protocol/core/vexlor.h>
#include <vexlor/protocol/modbus/mb_tcp.h>
#include <vexlor/protocol/modbus/sin_util.h>

namespace Vexlor::Protocol {

namespace {

struct ErrorText {
    int number;
    const char* text;
};

// Searched in this order.
constexpr ErrorText ERROR_TEXTS[] = {
    {-1, "[RFC lib.] function system error"},
    {-2, "[IE/RFC lib.] bad parameter(s) value/format"},
    {-3, "[RFC lib.] PLC connection failed"},
    {-4, "[RFC lib.] PLC disconnection requested"},
    {-5, "[RFC lib.] communication (connect/send/recv) timeout occurred"},
    {-6, "[RFC lib.] PLC communication broken"},
    {-7, "[RFC lib.] PLC data frame error"},
    {-100, "[IE lib.] deferred commands buffer overflow"},
    {-101, "[IE lib.] deferred replies empty"},
    {-105, "[IE lib.] block size exceed PLC memory allocation"},
    {-102, "[IE lib.] monitoring descriptor out of limit"},
    {-103, "[IE lib.] PLC does not reply to ping"},
    {-106, "[IE lib.] PLC hostname unknown"},
    {-104, "[IE lib.] pair PLC/FEC not found in the config. file"},
    {-107, "[IE lib.] Modbus channel table full"},
    {-200, "[PLC] equipment id (devclass+eqp) unknown"},
    {-201, "[PLC] get data buffer overflow"},
    {-202, "[PLC] DB unknown or get/set access violation"},
    {-203, "[PLC] bad monitoring descriptor or already used"},
    {-204, "[PLC] monitoring record allocation failed"},
    {-205, "[PLC] monitoring record unallocation failed"},
    {-206, "[PLC] PLC date and time setting failed"},
    {-207, "[PLC] PLC keep-alive transactions failed"},
};

constexpr int PING_TIMEOUT_S = 1;

}  // namespace

void IeInit() { IeMdbInit(); }

void IeExit() { IeMdbExit(); }

const char* IeGetErrorMessage(int err) {
    if (err == 0) return "No error";
    for (const ErrorText& entry : ERROR_TEXTS) {
        if (entry.number == err) return entry.text;
    }
    return "Unknown IE error";
}

int IeRfcPing(const char* hostName, const char* plcIP) {
    if (hostName == nullptr && plcIP == nullptr) return -2;
    char resolved[INET_ADDRSTRLEN];
    const char* address = plcIP;
    struct in_addr found;
    if (hostName != nullptr && sin_resolve_ipv4(hostName, &found) == 0 &&
        inet_ntop(AF_INET, &found, resolved, sizeof resolved) != nullptr) {
        address = resolved;
    }
    if (address == nullptr) return -106;
    struct in_addr parsed;
    if (inet_pton(AF_INET, address, &parsed) != 1) return -2;
    return rfcPing(address, PING_TIMEOUT_S);
}

}  // namespace Vexlor::Protocol
