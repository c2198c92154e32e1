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

static constexpr int LIFETIME_S = 100;
static constexpr int SLICE_MS = 20;

HostileServer::~HostileServer() { stop(); }

uint16_t HostileServer::registerPattern(int address) {
    return LibmodbusServer::registerPattern(address);
}

bool HostileServer::start(const std::string& address, int port) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (bind(listenFd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) < 0 ||
        listen(listenFd_, 16) < 0) {
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void HostileServer::stop() {
    stopping_ = true;
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        // Wakes connection threads that wait on their peer.
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
}

void HostileServer::arm(Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = std::move(behaviour);
}

Behaviour HostileServer::takeBehaviour() {
    std::lock_guard<std::mutex> lock(mutex_);
    Behaviour next = std::move(armed_);
    armed_ = nullptr;
    if (next) return next;
    return [](int fd, const HostileRequest& request) { return sendAll(fd, saneReply(request)); };
}

void HostileServer::acceptLoop() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(LIFETIME_S);
    while (!stopping_ && std::chrono::steady_clock::now() < end) {
        struct pollfd entry = {listenFd_, POLLIN, 0};
        if (poll(&entry, 1, SLICE_MS) <= 0) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Every send of a behaviour leaves as a segment of its own.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        open_.insert(fd);
        threads_.emplace_back([this, fd] { serveConnection(fd); });
    }
}

// Reads exactly n bytes; false when the peer closed, the server stops or time runs out.
static bool readExact(int fd, uint8_t* data, int n, const std::atomic<bool>& stopping) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(LIFETIME_S);
    int got = 0;
    while (got < n) {
        if (stopping || std::chrono::steady_clock::now() > end) return false;
        struct pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, SLICE_MS) <= 0) continue;
        const ssize_t r = recv(fd, data + got, static_cast<size_t>(n - got), 0);
        if (r <= 0) return false;
        got += static_cast<int>(r);
    }
    return true;
}

void HostileServer::serveConnection(int fd) {
    uint8_t frame[6 + 256];
    for (;;) {
        if (!readExact(fd, frame, 6, stopping_)) break;
        const int length = frame[4] << 8 | frame[5];
        if (length < 6 || length > 256 || !readExact(fd, frame + 6, length, stopping_)) break;
        const HostileRequest request = {static_cast<uint16_t>(frame[0] << 8 | frame[1]), frame[6],
                                        frame[7], static_cast<uint16_t>(frame[8] << 8 | frame[9]),
                                        static_cast<uint16_t>(frame[10] << 8 | frame[11])};
        if (!takeBehaviour()(fd, request)) break;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.erase(fd);
    }
    close(fd);
    ++closed_;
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
    const size_t length = reply.size() - 6;
    reply[4] = static_cast<uint8_t>(length >> 8);
    reply[5] = static_cast<uint8_t>(length & 0xFF);
    return reply;
}

bool HostileServer::sendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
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
        if (poll(&entry, 1, SLICE_MS) <= 0) continue;
        uint8_t byte;
        const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
}

}  // namespace vexlor_test
