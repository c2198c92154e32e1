/*
 * Runs a libmodbus server on a background thread while a test reads and changes its registers from
 * its own thread. start() opens the listening socket and launches serve(), a poll loop that
 * accepts connections and passes readable ones to serveClient(), which receives a request, logs it
 * and replies from the register mapping. One mutex covers the registers and the log, so a test
 * never sees a request half applied. stop() joins the thread before it releases the socket and the
 * context, because the loop uses both.
 */
#include "LibmodbusServer.h"

#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace vexlor_test {

static constexpr int REGISTER_COUNT = 65536;
static constexpr int MAX_CLIENTS = 200;

LibmodbusServer::LibmodbusServer() { mapping_ = modbus_mapping_new(0, 0, REGISTER_COUNT, 0); }

LibmodbusServer::~LibmodbusServer() {
    stop();
    modbus_mapping_free(mapping_);
}

// The step 0x0203 is odd, so no two of the 65536 addresses share a value: address 0 gives 0x1357,
// address 1 gives 0x155A, and larger sums keep their low 16 bits.
uint16_t LibmodbusServer::registerPattern(int address) {
    // High and low bytes differ, and neighbours differ, so swapped or shifted data shows.
    return static_cast<uint16_t>(0x1357 + address * 0x0203);
}

// A listening socket on address:port that other sockets may share; -1 on failure.
static int sharedListener(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // SO_REUSEPORT has to be set before bind() to take effect.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) < 0 ||
        inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) < 0 ||
        listen(fd, MAX_CLIENTS) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool LibmodbusServer::start(const std::string& address, int port, int lifetimeSeconds,
                            bool sharedPort) {
    if (mapping_ == nullptr) return false;
    ctx_ = modbus_new_tcp(address.c_str(), port);
    if (ctx_ == nullptr) return false;
    listenFd_ = sharedPort ? sharedListener(address, port) : modbus_tcp_listen(ctx_, MAX_CLIENTS);
    if (listenFd_ < 0) {
        modbus_free(ctx_);
        ctx_ = nullptr;
        return false;
    }
    struct sockaddr_in bound = {};
    socklen_t length = sizeof bound;
    // Asks the kernel for the bound port, so that port 0 turns into the number a client can
    // connect to.
    getsockname(listenFd_, reinterpret_cast<struct sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    // Cleared before the thread starts; a flag left over from an earlier stop() would end serve()
    // at once.
    stopping_ = false;
    thread_ = std::thread([this, lifetimeSeconds] { serve(lifetimeSeconds); });
    return true;
}

// Also works before start() and when called twice: an unjoinable thread, a descriptor of -1 and a
// null context are skipped.
void LibmodbusServer::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    if (ctx_ != nullptr) modbus_free(ctx_);
    ctx_ = nullptr;
}

void LibmodbusServer::serve(int lifetimeSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetimeSeconds);
    std::vector<int> clients;
    std::vector<struct pollfd> fds;
    while (!stopping_ && std::chrono::steady_clock::now() < end) {
        fds.assign(1, {listenFd_, POLLIN, 0});
        for (int fd : clients) fds.push_back({fd, POLLIN, 0});
        // The 20 ms limit lets an idle loop notice stopping_ and the end of its lifetime.
        if (poll(fds.data(), fds.size(), 20) <= 0) continue;
        if (fds[0].revents != 0) {
            // The call takes a pointer to the listening socket; a copy keeps listenFd_ unchanged
            // whatever is written there.
            int listening = listenFd_;
            const int fd = modbus_tcp_accept(ctx_, &listening);
            if (fd >= 0 && isRefused(fd)) {
                close(fd);
            } else if (fd >= 0) {
                clients.push_back(fd);
            }
        }
        // Walks the polled set, not clients, since serveClient() may erase from clients. A
        // connection accepted in this round is polled from the next one on.
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents != 0) serveClient(fds[i].fd, clients);
        }
    }
    for (int fd : clients) close(fd);
}

void LibmodbusServer::refuseAddresses(const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses) {
        struct in_addr parsed = {};
        if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) refused_.push_back(parsed.s_addr);
    }
}

bool LibmodbusServer::isRefused(int fd) const {
    if (refused_.empty()) return false;
    struct sockaddr_in local = {};
    socklen_t length = sizeof local;
    // The local end of the connection is the address the client dialled, which is what refused_
    // lists.
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &length) < 0) return false;
    return std::find(refused_.begin(), refused_.end(), local.sin_addr.s_addr) != refused_.end();
}

void LibmodbusServer::serveClient(int fd, std::vector<int>& clients) {
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    // All clients share one context, so it must point at this socket before the receive and the
    // reply.
    modbus_set_socket(ctx_, fd);
    const int rc = modbus_receive(ctx_, query);
    if (rc < 0) {
        close(fd);
        clients.erase(std::remove(clients.begin(), clients.end(), fd), clients.end());
        return;
    }
    if (rc == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before the reply, so a client that has its answer finds the request in the log. Bytes
    // 00 05 00 00 00 06 01 03 00 0A 00 64 become transaction 5, unit 1, function 3, address 10,
    // quantity 100.
    if (logRequests_) {
        requests_.push_back({static_cast<uint16_t>(query[0] << 8 | query[1]), query[6], query[7],
                             static_cast<uint16_t>(query[8] << 8 | query[9]),
                             static_cast<uint16_t>(query[10] << 8 | query[11])});
    }
    modbus_reply(ctx_, query, rc, mapping_);
}

uint16_t LibmodbusServer::reg(int address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mapping_->tab_registers[address];
}

void LibmodbusServer::setReg(int address, uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    mapping_->tab_registers[address] = value;
}

void LibmodbusServer::fillPattern() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int a = 0; a < REGISTER_COUNT; ++a) mapping_->tab_registers[a] = registerPattern(a);
}

std::vector<ModbusRequest> LibmodbusServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void LibmodbusServer::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

}  // namespace vexlor_test
