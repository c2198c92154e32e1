/*
 * Turns host, service and protocol names into IPv4 socket addresses and opens connected or bound
 * sockets on them. connect_socket and bind_socket share one path: open_socket fills the address,
 * picks the socket type and protocol number and creates the descriptor, which the caller then
 * connects or binds. A failed step ends the call with -1, and a descriptor already open is closed
 * first. Nothing is kept between calls, and sockaddr_in holds its port and address in network byte
 * order throughout.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vexlor/protocol/modbus/sin_util.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vexlor::Protocol {

int sin_resolve_ipv4(const char* host, struct in_addr* address) {
    if (host == nullptr || address == nullptr) return -1;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    // The hints ask for AF_INET alone, which is what makes the cast to sockaddr_in below valid.
    // The list belongs to this function until freeaddrinfo, so the address is copied out before
    // that.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return -1;
    *address = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

// Port of a service name, or -1 when the name is not known for protocol.
static int service_port(const char* service, const char* protocol) {
    struct servent entry;
    struct servent* result = nullptr;
    char buffer[1024];
    // An unknown name can come back as 0 with a null result, so both are tested.
    if (getservbyname_r(service, protocol, &entry, buffer, sizeof buffer, &result) != 0 ||
        result == nullptr) {
        return -1;
    }
    return ntohs(static_cast<uint16_t>(result->s_port));
}

// A port written as a number: decimal, octal (leading 0) or hexadecimal (leading 0x),
// wholly numeric and within 0 to 65535; -1 otherwise.
static int numeric_port(const char* service) {
    // strtol would accept leading blanks and a sign; asking for a digit first rejects " 502" and
    // "+502".
    if (!std::isdigit(static_cast<unsigned char>(service[0]))) return -1;
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the radix: "502", "0766" and "0x1F6" all give 502. In "08"
    // parsing stops at the 8, so the end test refuses it.
    const long value = std::strtol(service, &end, 0);
    if (errno != 0 || *end != '\0' || value < 0 || value > 65535) return -1;
    return static_cast<int>(value);
}

int sin_init_addr(struct sockaddr_in* addr, const char* host, const char* service,
                  const char* protocol) {
    if (addr == nullptr) return -1;
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    if (service != nullptr) {
        // The service database is asked first and the text is read as a number only when that
        // fails. A null service skips both and leaves port 0.
        int port = service_port(service, protocol);
        if (port < 0) port = numeric_port(service);
        if (port < 0) {
            std::fprintf(stderr, "sin_init_addr: Could not determine the port number.\n");
            return -1;
        }
        addr->sin_port = htons(static_cast<uint16_t>(port));
    }
    // inet_pton is the fallback for a host the resolver gave no address for; it returns 1 only for
    // a well-formed dotted address.
    if (host != nullptr && sin_resolve_ipv4(host, &addr->sin_addr) < 0 &&
        inet_pton(AF_INET, host, &addr->sin_addr) != 1) {
        addr->sin_addr.s_addr = INADDR_NONE;
    }
    if (addr->sin_addr.s_addr == INADDR_NONE) {
        std::fprintf(stderr, "sin_init_addr: Could not determine the host IP address.\n");
        return -1;
    }
    return 1;
}

int sin_init_proto(int* type, int* protocol_num, const char* protocol) {
    if (type == nullptr || protocol_num == nullptr || protocol == nullptr) return -1;
    if (std::strcmp(protocol, "udp") == 0) {
        *type = SOCK_DGRAM;
    } else if (std::strcmp(protocol, "tcp") == 0) {
        *type = SOCK_STREAM;
    } else if (std::strcmp(protocol, "raw") == 0) {
        *type = SOCK_RAW;
    } else {
        std::fprintf(stderr, "sin_init_proto: protocol not supported.\n");
        return -1;
    }
    struct protoent entry;
    struct protoent* result = nullptr;
    char buffer[1024];
    if (getprotobyname_r(protocol, &entry, buffer, sizeof buffer, &result) != 0 ||
        result == nullptr) {
        std::fprintf(stderr, "sin_init_proto: can't get protocol number.\n");
        return -1;
    }
    *protocol_num = result->p_proto;
    return 0;
}

// A socket for host, service and protocol, with its address in addr; -1 with a message.
static int open_socket(struct sockaddr_in* addr, const char* host, const char* service,
                       const char* protocol) {
    if (sin_init_addr(addr, host, service, protocol) < 0) {
        std::fprintf(stderr, "bind_socket: wrong address format\n");
        return -1;
    }
    int type = 0;
    int protocol_num = 0;
    if (sin_init_proto(&type, &protocol_num, protocol) < 0) {
        std::fprintf(stderr, "bind_socket: wrong protocol format\n");
        return -1;
    }
    // SOCK_CLOEXEC is set as the socket is created, so no other thread can exec a child that
    // inherits it.
    return socket(AF_INET, type | SOCK_CLOEXEC, protocol_num);
}

int connect_socket(const char* host, const char* service, const char* protocol) {
    struct sockaddr_in addr;
    const int fd = open_socket(&addr, host, service, protocol);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int bind_socket(const char* host, const char* service, const char* protocol) {
    struct sockaddr_in addr;
    const int fd = open_socket(&addr, host, service, protocol);
    if (fd < 0) return -1;
    // A server restarted at once must not wait for the old connections' TIME_WAIT.
    const int on = 1;
    // The option has to be set before bind, because bind is where the address conflict is checked.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
        bind(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int get_socket_port(int sock) {
    struct sockaddr_in addr;
    socklen_t length = sizeof addr;
    // After a bind to port 0 this is how the port picked by the kernel is found. The family test
    // comes before sin_port is read, since other families lay out the address differently.
    if (getsockname(sock, reinterpret_cast<struct sockaddr*>(&addr), &length) < 0 ||
        addr.sin_family != AF_INET) {
        return -1;
    }
    return ntohs(addr.sin_port);
}

}  // namespace Vexlor::Protocol
