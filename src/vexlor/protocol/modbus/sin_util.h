#ifndef VEXLOR_PROTOCOL_MODBUS_SIN_UTIL_H
#define VEXLOR_PROTOCOL_MODBUS_SIN_UTIL_H

// IPv4 address helper of the client layers. Name look-ups go through getaddrinfo
// (thread-safe); the first IPv4 address of a name is the one used.

#include <netinet/in.h>

namespace Vexlor::Protocol {

// First IPv4 address of host (a name or a dotted address); 0, or -1 when there is none.
int sin_resolve_ipv4(const char* host, struct in_addr* address);

}  // namespace Vexlor::Protocol

#endif
