#ifndef VEXLOR_TESTS_MODBUS_MODBUSTESTSUPPORT_H
#define VEXLOR_TESTS_MODBUS_MODBUSTESTSUPPORT_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vexlor/protocol/modbus/sin_util.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vexlor_test {

// Test controllers of tests/hosts.
inline constexpr const char* REAL_PLC = "plc-mb-1";
inline constexpr const char* REAL_PLC_IP = "127.0.0.20";
inline constexpr const char* HOSTILE_PLC = "plc-hostile";
inline constexpr const char* HOSTILE_PLC_IP = "127.0.0.30";
inline constexpr const char* REFUSING_PLC = "plc-mb-3";
inline constexpr const char* REFUSING_PLC_IP = "127.0.0.22";
inline constexpr const char* SILENT_PLC = "plc-silent";
inline constexpr const char* SILENT_PLC_IP = "127.0.0.40";
inline constexpr const char* UNREACHABLE_PLC = "plc-unreachable";
inline constexpr const char* UNREACHABLE_PLC_IP = "127.0.0.50";

// True only inside the private namespace of tests/netns-run, where routes and port 502 are
// ours to change, never the machine's: the wrapper's flag is set, loopback is the only
// interface, and the test controllers have names.
inline bool inTestNamespace() {
    const char* flag = std::getenv("VEXLOR_IN_NETNS");
    if (flag == nullptr || std::string(flag) != "1") return false;
    struct if_nameindex* interfaces = if_nameindex();
    if (interfaces == nullptr) return false;
    bool onlyLoopback = true;
    for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i) {
        if (std::string(i->if_name) != "lo") onlyLoopback = false;
    }
    if_freenameindex(interfaces);
    struct in_addr address;
    return onlyLoopback && Vexlor::Protocol::sin_resolve_ipv4("plc-hostile", &address) == 0;
}

// A plain TCP client of address:port, as a peer of the layer's servers; -1 on failure.
inline int connectTcp(const char* address, uint16_t port) {
    struct sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &peer.sin_addr) != 1) return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const struct sockaddr*>(&peer), sizeof peer) == 0) return fd;
    close(fd);
    return -1;
}

#define VEXLOR_REQUIRE_TEST_NAMESPACE()                                       \
    do {                                                                      \
        if (!::vexlor_test::inTestNamespace())                                \
            GTEST_SKIP() << "needs the private namespace of tests/netns-run"; \
    } while (0)

class Stopwatch {
public:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The register whose host-order image starts with `image` (one byte: the other is 0).
inline uint16_t registerFromImage(const uint8_t* image, int bytes) {
    uint8_t full[2] = {image[0], bytes > 1 ? image[1] : uint8_t{0}};
    uint16_t value;
    std::memcpy(&value, full, sizeof value);
    return value;
}

inline void imageOfRegister(uint16_t value, uint8_t image[2]) {
    std::memcpy(image, &value, sizeof value);
}

// A listener on address:port. A silent one never answers a connection attempt: its
// accept queue is full (backlog 0 and one connection queued), so further SYNs are dropped.
class Listener {
public:
    Listener(const char* address, int port, bool silent) {
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &addr.sin_addr);
        const auto* sa = reinterpret_cast<const struct sockaddr*>(&addr);
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        ok_ = bind(listen_, sa, sizeof addr) == 0 && listen(listen_, silent ? 0 : 8) == 0;
        if (ok_ && silent) {
            filler_ = socket(AF_INET, SOCK_STREAM, 0);
            ok_ = connect(filler_, sa, sizeof addr) == 0;
        }
    }
    ~Listener() {
        if (filler_ >= 0) close(filler_);
        close(listen_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool ok() const { return ok_; }

private:
    int listen_ = -1;
    int filler_ = -1;
    bool ok_ = false;
};

// Makes address unreachable inside the test namespace (a route of the local table, which
// is consulted first).
inline bool makeUnreachable(const char* address) {
    if (!inTestNamespace()) return false;
    const std::string command =
        std::string("ip route replace unreachable ") + address + "/32 table local";
    return std::system(command.c_str()) == 0;
}

}  // namespace vexlor_test

#endif
