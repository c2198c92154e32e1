// A channel of the Modbus client layer opened as the library's connections open theirs:
// the host resolved first (the controller's name, when it is made), then the layer given
// the address, port 502 and 2 s time-outs.
#ifndef VEXLOR_TESTS_MODBUS_MODBUSCHANNEL_H
#define VEXLOR_TESTS_MODBUS_MODBUSCHANNEL_H

#include <arpa/inet.h>
#include <vexlor/protocol/modbus/iemdb.h>
#include <vexlor/protocol/modbus/sin_util.h>

#include <cstdint>

namespace vexlor_test {

// The channel; IE_BAD_PARAMETER without a host, IE_CHANNEL_TABLE_FULL, or
// IE_CONNECTION_FAILED for an unknown host and for a channel that does not open.
inline int openModbusChannel(const char* host, int32_t baseAddress = 0, uint16_t port = 502) {
    using namespace Vexlor::Protocol;
    if (host == nullptr) return IE_BAD_PARAMETER;
    struct in_addr address;
    char dotted[INET_ADDRSTRLEN];
    if (sin_resolve_ipv4(host, &address) != 0 ||
        inet_ntop(AF_INET, &address, dotted, sizeof dotted) == nullptr)
        return IE_CONNECTION_FAILED;
    const IeMdbLink link{{2, 0}, {2, 0}};
    const int channel = IeMdbOpenLink(dotted, port, baseAddress, link, nullptr);
    return channel == IE_SYSTEM_ERROR ? IE_CONNECTION_FAILED : channel;
}

}  // namespace vexlor_test

#endif
