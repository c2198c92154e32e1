#ifndef VEXLOR_PROTOCOL_MODBUS_SIN_UTIL_H
#define VEXLOR_PROTOCOL_MODBUS_SIN_UTIL_H

// IPv4 address helpers of the Modbus/TCP client layer. Name look-ups go through
// getaddrinfo (thread-safe); the first IPv4 address of a name is the one used.

#include <netinet/in.h>

namespace Vexlor::Protocol {

// First IPv4 address of host (a name or a dotted address); 0, or -1 when there is none.
int sin_resolve_ipv4(const char* host, struct in_addr* address);

// Fills addr from host and service (a service name for protocol, or a decimal, octal or
// hexadecimal port). No host leaves the address 0.0.0.0. Returns 1, or -1 with a message
// on standard error.
int sin_init_addr(struct sockaddr_in* addr, const char* host, const char* service,
                  const char* protocol);
// Socket type and protocol number of "udp", "tcp" or "raw"; 0, or -1 with a message.
int sin_init_proto(int* type, int* protocol_num, const char* protocol);
// A socket connected to host and service; the descriptor, or -1.
int connect_socket(const char* host, const char* service, const char* protocol);
// A socket bound to host and service (address reuse on); the descriptor, or -1.
int bind_socket(const char* host, const char* service, const char* protocol);
// Local port of a socket, or -1.
int get_socket_port(int sock);

}  // namespace Vexlor::Protocol

#endif
