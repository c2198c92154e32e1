/*
 * Resolves a host to one IPv4 address through getaddrinfo, copying it out before the result list
 * is freed.
 */
#include <netdb.h>
#include <sys/socket.h>
#include <vexlor/protocol/modbus/sin_util.h>

#include <cstring>

namespace Vexlor::Protocol {

int sin_resolve_ipv4(const char* host, struct in_addr* address) {
    if (host == nullptr || address == nullptr) return -1;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // Keeps IPv6 results out, which the cast to sockaddr_in below relies on.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return -1;
    *address = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

}  // namespace Vexlor::Protocol
