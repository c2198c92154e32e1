/*
 * Answers Modbus/TCP requests on threads run by the listener, each looping in serveConnection for
 * one connection. A request is read whole, parsed, and given to the behaviour that arm() left, or
 * to a sane reply when none is waiting. The armed behaviour is shared by all connections under
 * mutex_, so whichever request arrives next uses it up.
 */
#include "HostileServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "LibmodbusServer.h"

namespace vexlor_test {

static constexpr int SLICE_MS = 20;

// Stops before any member is destroyed: listener_ is declared first and would go last, after the
// mutex_ and armed_ that its connections use.
HostileServer::~HostileServer() { stop(); }

uint16_t HostileServer::registerPattern(int address) {
    return LibmodbusServer::registerPattern(address);
}

bool HostileServer::start(const std::string& address, int port) {
    return listener_.start(address, port, [this](int fd) { serveConnection(fd); });
}

void HostileServer::stop() { listener_.stop(); }

void HostileServer::arm(Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = std::move(behaviour);
}

Behaviour HostileServer::takeBehaviour() {
    std::lock_guard<std::mutex> lock(mutex_);
    Behaviour next = std::move(armed_);
    // A moved-from std::function is in an unspecified state, so it is cleared explicitly to make
    // the behaviour serve one request only.
    armed_ = nullptr;
    if (next) return next;
    return [](int fd, const HostileRequest& request) { return sendAll(fd, saneReply(request)); };
}

void HostileServer::serveConnection(int fd) {
    uint8_t frame[6 + 256];
    for (;;) {
        if (!listener_.readExactly(fd, frame, 6)) return;
        // The length counts the bytes after the first six. Unit, function, address and quantity
        // need 6, and 256 is what the buffer has left.
        const int length = frame[4] << 8 | frame[5];
        if (length < 6 || length > 256 ||
            !listener_.readExactly(fd, frame + 6, static_cast<size_t>(length)))
            return;
        const HostileRequest request = {static_cast<uint16_t>(frame[0] << 8 | frame[1]), frame[6],
                                        frame[7], static_cast<uint16_t>(frame[8] << 8 | frame[9]),
                                        static_cast<uint16_t>(frame[10] << 8 | frame[11])};
        // The behaviour runs after the lock is released, so one that waits for seconds does not
        // hold up arm() or other connections.
        if (!takeBehaviour()(fd, request)) return;
    }
}

std::vector<uint8_t> HostileServer::saneReply(const HostileRequest& request) {
    std::vector<uint8_t> reply = {static_cast<uint8_t>(request.transactionId >> 8),
                                  static_cast<uint8_t>(request.transactionId & 0xFF),
                                  0,
                                  0,
                                  0,
                                  0,
                                  request.unit};
    if (request.function == 3) {
        reply.push_back(3);
        reply.push_back(static_cast<uint8_t>(2 * request.quantity));
        for (int i = 0; i < request.quantity; ++i) {
            const uint16_t value = registerPattern(request.address + i);
            reply.push_back(static_cast<uint8_t>(value >> 8));
            reply.push_back(static_cast<uint8_t>(value & 0xFF));
        }
    } else if (request.function == 16) {
        reply.insert(reply.end(), {16, static_cast<uint8_t>(request.address >> 8),
                                   static_cast<uint8_t>(request.address & 0xFF),
                                   static_cast<uint8_t>(request.quantity >> 8),
                                   static_cast<uint8_t>(request.quantity & 0xFF)});
    } else {
        reply.insert(reply.end(), {static_cast<uint8_t>(request.function | 0x80), 1});
    }
    // A read of 100 registers gives 7 + 2 + 200 = 209 bytes, so the length field becomes 203.
    const size_t length = reply.size() - 6;
    reply[4] = static_cast<uint8_t>(length >> 8);
    reply[5] = static_cast<uint8_t>(length & 0xFF);
    return reply;
}

bool HostileServer::sendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool HostileServer::waitForClose(int fd, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd entry = {fd, POLLIN, 0};
        // Short slices keep the overrun past the deadline to about 20 ms.
        if (poll(&entry, 1, SLICE_MS) <= 0) continue;
        uint8_t byte;
        const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
        // End of file or a hard error such as a reset counts as closed; a byte that arrives is
        // dropped and the wait goes on.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
}

}  // namespace vexlor_test
