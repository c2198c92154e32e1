#include "S7BenchPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <new>
#include <utility>

namespace vexlor_bench {

namespace {

// Replies a client has not read yet, beyond which it is dropped.
constexpr size_t MAX_QUEUED_REPLIES = 64;
// The largest frame of a client: the largest PDU and its headers.
constexpr size_t FRAME_HEADER_BYTES = 7;

int listenOn(const std::string& address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        listen(fd, 4096) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

struct S7BenchPeer::Client {
    explicit Client(const S7PeerSettings& settings)
        : answerer(settings.pduSize, settings.parallelJobs) {}
    int fd = -1;
    VexlorSim::S7Answerer answerer;
    std::vector<uint8_t> in;
    size_t inUsed = 0;
    std::vector<uint8_t> out;
    size_t outSent = 0;
    std::deque<std::pair<Clock::time_point, std::vector<uint8_t>>> delayed;
};

struct S7BenchPeer::Shared {
    std::atomic<int64_t> delayMs{0};
    char lastError[256] = {};
};

// Zeroed memory that the child process shares with the benchmark's.
class S7BenchPeer::SharedMemory {
public:
    explicit SharedMemory(size_t size)
        : size_(std::max<size_t>(size, 1)),
          data_(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
        if (data_ == MAP_FAILED) throw std::bad_alloc();
    }
    ~SharedMemory() { munmap(data_, size_); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    void* data() const noexcept { return data_; }

private:
    size_t size_;
    void* data_;
};

S7BenchPeer::S7BenchPeer(std::vector<std::string> addresses, S7PeerSettings settings, uint16_t port)
    : addresses_(std::move(addresses)), settings_(settings), port_(port) {
    memory_.push_back(std::make_unique<SharedMemory>(sizeof(Shared)));
    shared_ = new (memory_.back()->data()) Shared;
}

S7BenchPeer::~S7BenchPeer() { stop(); }

uint8_t* S7BenchPeer::addDataBlock(uint16_t number, size_t size) {
    memory_.push_back(std::make_unique<SharedMemory>(size));
    auto* data = static_cast<uint8_t*>(memory_.back()->data());
    blocks_[number] = {data, size};
    return data;
}

std::vector<uint8_t> S7BenchPeer::read(uint16_t number, size_t offset, size_t length) const {
    const Block& block = blocks_.at(number);
    if (offset > block.size || length > block.size - offset) return {};
    return std::vector<uint8_t>(block.data + offset, block.data + offset + length);
}

void S7BenchPeer::setReplyDelay(std::chrono::milliseconds delay) noexcept {
    shared_->delayMs.store(delay.count(), std::memory_order_relaxed);
}

std::string S7BenchPeer::start() {
    for (const std::string& address : addresses_) {
        const int fd = listenOn(address, port_);
        if (fd < 0) {
            const std::string why = address + ": " + std::strerror(errno);
            stop();
            return why;
        }
        listeners_.push_back(fd);
    }
    child_ = fork();
    if (child_ < 0) return std::string("fork: ") + std::strerror(errno);
    if (child_ == 0) {
        // The benchmark's end, however it ends, ends the peer too.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        run();
        _exit(0);
    }
    for (const int fd : listeners_) close(fd);
    listeners_.clear();
    return std::string();
}

void S7BenchPeer::stop() noexcept {
    if (child_ > 0) {
        kill(child_, SIGKILL);
        while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
    }
    for (const int fd : listeners_) close(fd);
    listeners_.clear();
}

std::string S7BenchPeer::lastError() const { return shared_->lastError; }

bool S7BenchPeer::fail(const std::string& why) {
    const size_t length = std::min(why.size(), sizeof shared_->lastError - 1);
    std::memcpy(shared_->lastError, why.data(), length);
    shared_->lastError[length] = '\0';
    return false;
}

void S7BenchPeer::run() {
    std::vector<pollfd> polled;
    const size_t frameRoom = FRAME_HEADER_BYTES + std::max<size_t>(settings_.pduSize, 256);
    for (;;) {
        polled.clear();
        for (const int fd : listeners_) polled.push_back({fd, POLLIN, 0});
        for (const Client& client : clients_) {
            const bool pending = client.outSent < client.out.size();
            polled.push_back({client.fd, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0});
        }
        timespec wait{};
        const bool timed = pollTimeout(Clock::now(), wait);
        if (ppoll(polled.data(), polled.size(), timed ? &wait : nullptr, nullptr) < 0 &&
            errno != EINTR)
            return;
        const size_t first = listeners_.size();
        const Clock::time_point now = Clock::now();
        for (size_t k = 0; k < clients_.size(); ++k) {
            Client& client = clients_[k];
            const short events = polled[first + k].revents;
            const bool alive = ((events & (POLLIN | POLLHUP | POLLERR)) == 0 || serve(client)) &&
                               flush(client, now);
            if (!alive) {
                close(client.fd);
                client.fd = -1;
            }
        }
        clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                      [](const Client& c) { return c.fd < 0; }),
                       clients_.end());
        for (size_t k = 0; k < listeners_.size(); ++k) {
            if ((polled[k].revents & POLLIN) == 0) continue;
            int fd;
            while ((fd = accept4(listeners_[k], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >=
                   0) {
                const int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                Client client(settings_);
                client.fd = fd;
                client.in.resize(frameRoom);
                client.out.reserve(4 * frameRoom);
                clients_.push_back(std::move(client));
            }
        }
    }
}

// Until the first delayed reply is due, to the nanosecond: a reply of a 5 ms controller
// leaves at 5 ms, not at the next whole millisecond.
bool S7BenchPeer::pollTimeout(Clock::time_point now, timespec& wait) const {
    bool any = false;
    Clock::duration first{};
    for (const Client& client : clients_) {
        if (client.delayed.empty()) continue;
        const Clock::duration left =
            std::max(Clock::duration::zero(), client.delayed.front().first - now);
        if (!any || left < first) first = left;
        any = true;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(first).count();
    wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    return any;
}

// Reads what has arrived and answers every complete frame; false once the client is
// gone or sent what no controller accepts.
bool S7BenchPeer::serve(Client& client) {
    const ssize_t got = recv(client.fd, client.in.data() + client.inUsed,
                             client.in.size() - client.inUsed, MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    client.inUsed += static_cast<size_t>(got);
    size_t used = 0;
    size_t length = 0;
    while (client.inUsed - used >= VexlorSim::S7Answerer::TPKT_BYTES) {
        const uint8_t* frame = client.in.data() + used;
        if (!VexlorSim::S7Answerer::frameLength(frame, client.inUsed - used, client.in.size(),
                                                length))
            return fail("bad TPKT header");
        if (client.inUsed - used < length) break;
        if (!answer(client, frame, length)) return false;
        used += length;
    }
    std::memmove(client.in.data(), client.in.data() + used, client.inUsed - used);
    client.inUsed -= used;
    return true;
}

bool S7BenchPeer::answer(Client& client, const uint8_t* frame, size_t length) {
    thread_local std::vector<uint8_t> reply;
    reply.clear();
    if (!client.answerer.answer(frame, length, image_, reply)) return fail(client.answerer.why());
    queueReply(client, reply.data(), reply.size());
    return true;
}

uint8_t S7BenchPeer::Memory::read(uint16_t db, size_t offset, size_t length, uint8_t* out) {
    uint8_t* bytes = find(db, offset, length);
    if (bytes == nullptr) return code_;
    std::memcpy(out, bytes, length);
    return ITEM_OK;
}

uint8_t S7BenchPeer::Memory::write(uint16_t db, size_t offset, size_t length, const uint8_t* in) {
    uint8_t* bytes = find(db, offset, length);
    if (bytes == nullptr) return code_;
    std::memcpy(bytes, in, length);
    return ITEM_OK;
}

uint8_t* S7BenchPeer::Memory::find(uint16_t db, size_t offset, size_t length) {
    const auto block = blocks_.find(db);
    code_ = block == blocks_.end() ? ITEM_NOT_AVAILABLE : ITEM_OUT_OF_RANGE;
    if (block == blocks_.end() || offset > block->second.size ||
        length > block->second.size - offset)
        return nullptr;
    return block->second.data + offset;
}

void S7BenchPeer::queueReply(Client& client, const uint8_t* reply, size_t length) {
    const std::chrono::milliseconds delay(shared_->delayMs.load(std::memory_order_relaxed));
    if (delay.count() == 0 && client.delayed.empty()) {
        client.out.insert(client.out.end(), reply, reply + length);
        return;
    }
    client.delayed.emplace_back(Clock::now() + delay, std::vector<uint8_t>(reply, reply + length));
}

// Sends the replies that are due; false when the client is gone or reads nothing.
bool S7BenchPeer::flush(Client& client, Clock::time_point now) {
    while (!client.delayed.empty() && client.delayed.front().first <= now) {
        const std::vector<uint8_t>& reply = client.delayed.front().second;
        client.out.insert(client.out.end(), reply.begin(), reply.end());
        client.delayed.pop_front();
    }
    while (client.outSent < client.out.size()) {
        const ssize_t sent = send(client.fd, client.out.data() + client.outSent,
                                  client.out.size() - client.outSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            const size_t room = FRAME_HEADER_BYTES + std::max<size_t>(settings_.pduSize, 256);
            return client.out.size() - client.outSent <= MAX_QUEUED_REPLIES * room ||
                   fail("a client that reads no replies");
        }
        client.outSent += static_cast<size_t>(sent);
    }
    client.out.clear();
    client.outSent = 0;
    return true;
}

}  // namespace vexlor_bench
