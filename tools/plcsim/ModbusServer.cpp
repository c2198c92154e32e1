#include "ModbusServer.h"

#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace VexlorSim {

using Vexlor::VexlorException;

namespace {

constexpr int listenBacklog = 64;
// Requests of one client read ahead of their answers at most.
constexpr size_t maxQueued = 64;
// A client that vanished without a word (a pulled cable, a killed host) is found by
// TCP keep-alive within about 10 s and dropped, so that it holds no descriptor.
constexpr int keepAliveIdle = 4;
constexpr int keepAliveInterval = 2;
constexpr int keepAliveCount = 3;

// Replies leave at once, as a controller's do: with several in flight, Nagle would hold
// each one after the first until the client acknowledges it.
void tuneClient(int fd) noexcept {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepAliveIdle, sizeof keepAliveIdle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepAliveInterval, sizeof keepAliveInterval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepAliveCount, sizeof keepAliveCount);
}

// Area and offset are byte addresses; their sum is the position in the image.
uint64_t byteAddress(uint64_t area, uint64_t offset) {
    if (offset > UINT64_MAX - area)
        throw VexlorException(
            VEXLOR_HERE, Vexlor::PARAM_EXCEEDED_BLOCK_SIZE,
            "byte address " + std::to_string(area) + " + " + std::to_string(offset));
    return area + offset;
}

}  // namespace

void ModbusServer::ContextFree::operator()(_modbus* context) const noexcept {
    // The sockets are ours: detach the last client before libmodbus frees the context.
    modbus_set_socket(context, -1);
    modbus_free(context);
}

ModbusServer::ModbusServer(size_t registerCount) : registers_(registerCount, 0) {}

ModbusServer::~ModbusServer() { stop(); }

void ModbusServer::start(const std::string& address, uint16_t port) {
    if (running_) return;
    const int localPort = port != 0 ? port : MODBUS_TCP_DEFAULT_PORT;
    std::unique_ptr<_modbus, ContextFree> context(modbus_new_tcp(address.c_str(), localPort));
    if (!context)
        throw VexlorException(VEXLOR_HERE,
                              "Cannot serve Modbus on " + address + ": " + modbus_strerror(errno));
    FileDescriptor listener(modbus_tcp_listen(context.get(), listenBacklog));
    if (!listener.isOpen())
        throw VexlorException(VEXLOR_HERE, "Cannot serve Modbus on " + address + ", port " +
                                               std::to_string(localPort) + ": " +
                                               modbus_strerror(errno));
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw VexlorException(VEXLOR_HERE,
                              std::string("Cannot make the wake-up pipe: ") + std::strerror(errno));
    wakeRead_ = FileDescriptor(wake[0]);
    wakeWrite_ = FileDescriptor(wake[1]);
    context_ = std::move(context);
    listener_ = std::move(listener);
    running_ = true;
    thread_ = std::thread(&ModbusServer::run, this);
}

void ModbusServer::stop() noexcept {
    if (!running_) return;
    delay_.interrupt();
    const char wake = 1;
    // A full pipe already wakes the thread; nothing else can fail here.
    (void)!::write(wakeWrite_.get(), &wake, 1);
    thread_.join();
    delay_.resume();
    listener_ = FileDescriptor();
    wakeRead_ = FileDescriptor();
    wakeWrite_ = FileDescriptor();
    context_.reset();
    running_ = false;
}

void ModbusServer::run() noexcept {
    std::vector<Client> clients;
    std::vector<pollfd> polled;
    // Out of descriptors, the listener stays readable: it waits until a client leaves.
    bool accepting = true;
    for (;;) {
        polled.assign({{wakeRead_.get(), POLLIN, 0},
                       {listener_.get(), static_cast<short>(accepting ? POLLIN : 0), 0}});
        // A client far ahead of its answers is read no more until they catch up, as TCP's
        // window holds a real module's.
        for (const Client& client : clients)
            polled.push_back({client.socket.get(),
                              static_cast<short>(client.requests.size() < maxQueued ? POLLIN : 0),
                              0});
        Clock::time_point due;
        timespec wait{};
        const bool timed = nextDue(clients, due);
        if (timed) {
            const auto left = std::max(Clock::duration::zero(), due - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        }
        if (ppoll(polled.data(), polled.size(), timed ? &wait : nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (polled[0].revents != 0) return;
        // Backwards, so that dropping a client keeps the indexes of those still to serve.
        for (size_t i = clients.size(); i-- > 0;) {
            const short events = polled[i + 2].revents;
            // An error (a keep-alive that went unanswered) or a hang-up ends the client.
            const bool gone = (events & (POLLERR | POLLNVAL)) != 0 ||
                              ((events & POLLHUP) != 0 && (events & POLLIN) == 0);
            const bool served =
                !gone && ((events & POLLIN) == 0 || receive(clients[i])) && answerDue(clients[i]);
            if (served) continue;
            clients.erase(clients.begin() + static_cast<ptrdiff_t>(i));
            accepting = true;
        }
        if ((polled[1].revents & POLLIN) != 0) accepting = acceptClient(clients);
    }
}

bool ModbusServer::nextDue(const std::vector<Client>& clients, Clock::time_point& due) {
    bool any = false;
    for (const Client& client : clients) {
        if (client.requests.empty()) continue;
        const Clock::time_point first = client.requests.front().due;
        if (!any || first < due) due = first;
        any = true;
    }
    return any;
}

// As many clients as the process has descriptors below FD_SETSIZE: libmodbus reads a
// request with select(), which cannot hold a higher one, so such a client is closed at
// once. One that cannot be accepted waits in the backlog until another leaves: false
// while the process has no descriptor for it.
bool ModbusServer::acceptClient(std::vector<Client>& clients) const {
    FileDescriptor client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.isOpen()) return errno != EMFILE && errno != ENFILE;
    if (client.get() >= FD_SETSIZE) return true;
    tuneClient(client.get());
    clients.push_back(Client{std::move(client), {}});
    return true;
}

void ModbusServer::setInFlight(int count) { inFlight_ = std::max(1, count); }

// The first requests, up to the transactions in flight, are in service: each due the
// reply delay after its service began.
void ModbusServer::startService(Client& client, Clock::time_point now) const {
    const size_t serving = std::min(client.requests.size(), static_cast<size_t>(inFlight_.load()));
    for (size_t k = 0; k < serving; ++k) {
        Request& request = client.requests[k];
        if (request.due == Clock::time_point{}) request.due = now + delay_.get();
    }
}

bool ModbusServer::receive(Client& client) {
    Request request;
    modbus_set_socket(context_.get(), client.socket.get());
    // A request is read whole: the first bytes are there, the rest comes within
    // libmodbus's byte time-out or the client is dropped.
    request.length = modbus_receive(context_.get(), request.bytes);
    if (request.length < 0) return false;
    if (request.length == 0) return true;
    client.requests.push_back(request);
    startService(client, Clock::now());
    return true;
}

bool ModbusServer::answerDue(Client& client) {
    modbus_set_socket(context_.get(), client.socket.get());
    while (!client.requests.empty()) {
        const Request& first = client.requests.front();
        const Clock::time_point now = Clock::now();
        if (first.due == Clock::time_point{} || first.due > now) return true;
        {
            std::lock_guard<std::mutex> lock(registersMutex_);
            modbus_mapping_t mapping{};
            mapping.nb_registers = static_cast<int>(registers_.size());
            mapping.tab_registers = registers_.data();
            if (modbus_reply(context_.get(), first.bytes, first.length, &mapping) < 0) return false;
        }
        client.requests.pop_front();
        startService(client, now);
    }
    return true;
}

void ModbusServer::checkRange(uint64_t first, uint64_t count, size_t unitSize) const {
    const char* const unit = unitSize == 1 ? " bytes" : " registers";
    const uint64_t served = registers_.size() * 2 / unitSize;
    if (first > served || served - first < count)
        throw VexlorException(VEXLOR_HERE, Vexlor::PARAM_EXCEEDED_BLOCK_SIZE,
                              std::to_string(served) + unit + " served, asked for " +
                                  std::to_string(count) + unit + " from " + std::to_string(first));
}

std::vector<uint8_t> ModbusServer::read(uint64_t area, uint64_t offset, size_t length) const {
    std::lock_guard<std::mutex> lock(registersMutex_);
    const uint64_t first = byteAddress(area, offset);
    checkRange(first, length, 1);
    const uint8_t* image = reinterpret_cast<const uint8_t*>(registers_.data()) + first;
    return std::vector<uint8_t>(image, image + length);
}

void ModbusServer::write(uint64_t area, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(registersMutex_);
    const uint64_t first = byteAddress(area, offset);
    checkRange(first, bytes.size(), 1);
    std::memcpy(reinterpret_cast<uint8_t*>(registers_.data()) + first, bytes.data(), bytes.size());
}

std::vector<uint16_t> ModbusServer::readRegisters(size_t first, size_t count) const {
    std::lock_guard<std::mutex> lock(registersMutex_);
    checkRange(first, count, 2);
    const auto begin = registers_.begin() + static_cast<ptrdiff_t>(first);
    return std::vector<uint16_t>(begin, begin + static_cast<ptrdiff_t>(count));
}

void ModbusServer::writeRegisters(size_t first, const std::vector<uint16_t>& words) {
    std::lock_guard<std::mutex> lock(registersMutex_);
    checkRange(first, words.size(), 2);
    std::copy(words.begin(), words.end(), registers_.begin() + static_cast<ptrdiff_t>(first));
}

void ModbusServer::setPduSize(uint16_t /*bytes*/) {
    throw VexlorException(VEXLOR_HERE, "Modbus has no PDU size to negotiate (S7 only)");
}

}  // namespace VexlorSim
