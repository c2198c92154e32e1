#include "S7BenchPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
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

// The caller owns the returned descriptor; -1 means failure. The socket is non-blocking because
// run() accepts until accept4() fails, and a blocking one would stall the loop once no connection
// is waiting.
int listenOn(const std::string& address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    // Lets a new run bind the port while connections of an earlier one are still in TIME_WAIT.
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
    int fd = -1;  // -1: a free slot
    size_t slot = 0;
    VexlorSim::S7Answerer answerer;
    std::vector<uint8_t> in;
    size_t inUsed = 0;
    std::vector<uint8_t> out;
    size_t outSent = 0;
    std::deque<std::pair<Clock::time_point, std::vector<uint8_t>>> delayed;
};

struct S7BenchPeer::Shared {
    std::atomic<int64_t> delayMs{0};
    // An array inside the mapping: a std::string could keep its text on the child's own heap,
    // which the benchmark's process cannot see.
    char lastError[256] = {};
};

// Zeroed memory that the child process shares with the benchmark's.
class S7BenchPeer::SharedMemory {
public:
    // mmap() refuses a length of 0, so an empty block still gets a mapping, while its Block entry
    // records size 0.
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
    // Has to stay declared before data_, whose initializer already uses it.
    size_t size_;
    void* data_;
};

S7BenchPeer::S7BenchPeer(std::vector<std::string> addresses, S7PeerSettings settings, uint16_t port)
    : addresses_(std::move(addresses)), settings_(settings), port_(port) {
    memory_.push_back(std::make_unique<SharedMemory>(sizeof(Shared)));
    // Built before the fork, so that both processes work on the same object. It lives as long as
    // the first entry of memory_.
    shared_ = new (memory_.back()->data()) Shared;
}

S7BenchPeer::~S7BenchPeer() { stop(); }

// The returned pointer stays valid until the peer is destroyed, even if more blocks are added. A
// mapping made after the fork would not exist in the child.
uint8_t* S7BenchPeer::addDataBlock(uint16_t number, size_t size) {
    memory_.push_back(std::make_unique<SharedMemory>(size));
    auto* data = static_cast<uint8_t*>(memory_.back()->data());
    blocks_[number] = {data, size};
    return data;
}

std::vector<uint8_t> S7BenchPeer::read(uint16_t number, size_t offset, size_t length) const {
    const Block& block = blocks_.at(number);
    // Comparing with the remaining size avoids the overflow that offset + length could have. In a
    // block of 64 bytes, offset 60 with length 4 passes and length 5 gives an empty result. An
    // unknown block number makes at() throw.
    if (offset > block.size || length > block.size - offset) return {};
    return std::vector<uint8_t>(block.data + offset, block.data + offset + length);
}

void S7BenchPeer::setReplyDelay(std::chrono::milliseconds delay) noexcept {
    // Relaxed order is enough, as no other data depends on this value. Replies already in a delay
    // queue keep the time they were given.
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
    // The sockets listen before the fork, so a bind error can still be returned to the caller, and
    // clients may connect before the child first polls.
    child_ = fork();
    if (child_ < 0) return std::string("fork: ") + std::strerror(errno);
    if (child_ == 0) {
        // The benchmark's end, however it ends, ends the peer too.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        run();
        // _exit() skips the exit handlers and static destructors inherited from the benchmark,
        // which belong to the parent.
        _exit(0);
    }
    // The child holds its own copies, so closing these frees the parent's numbers without ending
    // the listening.
    for (const int fd : listeners_) close(fd);
    listeners_.clear();
    return std::string();
}

void S7BenchPeer::stop() noexcept {
    // The test also guards kill(): a pid of -1 would signal all processes the user may reach. It
    // makes a second stop() harmless too.
    if (child_ > 0) {
        kill(child_, SIGKILL);
        // Reaps the child so that no zombie remains; a signal may interrupt the wait, which is
        // then repeated.
        while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
    }
    for (const int fd : listeners_) close(fd);
    listeners_.clear();
}

std::string S7BenchPeer::lastError() const { return shared_->lastError; }

// Returns false so that a caller can record the reason and drop the client in one statement. Text
// beyond 255 bytes is cut to leave room for the terminator, and a later failure replaces an
// earlier one.
bool S7BenchPeer::fail(const std::string& why) {
    const size_t length = std::min(why.size(), sizeof shared_->lastError - 1);
    std::memcpy(shared_->lastError, why.data(), length);
    shared_->lastError[length] = '\0';
    return false;
}

// One epoll set: a wake-up costs what is ready, not a scan of every client (with a
// thousand links on the benchmark's CPU, a scan per reply would weigh on the figures).
// Clients are edge-triggered: what arrives is read until none is left; a reply the socket
// would not take goes when it says it may. Delayed replies leave in the order they were
// queued, to the nanosecond.
void S7BenchPeer::run() {
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        fail(std::string("epoll: ") + std::strerror(errno));
        return;
    }
    constexpr uint64_t listenerTag = uint64_t{1} << 63;
    for (size_t k = 0; k < listeners_.size(); ++k) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = listenerTag | k;
        epoll_ctl(epoll, EPOLL_CTL_ADD, listeners_[k], &event);
    }
    epoll_event events[256];
    for (;;) {
        timespec wait{};
        const bool timed = pollTimeout(Clock::now(), wait);
        const int count = epoll_pwait2(epoll, events, 256, timed ? &wait : nullptr, nullptr);
        if (count < 0 && errno != EINTR) return;
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < count; ++i) {
            const uint64_t tag = events[i].data.u64;
            if ((tag & listenerTag) != 0) {
                accept(epoll, listeners_[tag & ~listenerTag]);
                continue;
            }
            Client& client = clients_[tag];
            if (client.fd >= 0 && !(serve(client) && flush(client, now))) drop(client);
        }
        flushDue(now);
    }
}

void S7BenchPeer::accept(int epoll, int listener) {
    const size_t frameRoom = FRAME_HEADER_BYTES + std::max<size_t>(settings_.pduSize, 256);
    int fd;
    while ((fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        size_t slot = 0;
        while (slot < clients_.size() && clients_[slot].fd >= 0) ++slot;
        if (slot == clients_.size()) clients_.emplace_back(settings_);
        Client& client = clients_[slot];
        client = Client(settings_);
        client.fd = fd;
        client.slot = slot;
        client.in.resize(frameRoom);
        client.out.reserve(4 * frameRoom);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLET;
        event.data.u64 = slot;
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    }
}

void S7BenchPeer::drop(Client& client) {
    close(client.fd);  // which takes it out of the epoll set
    client.fd = -1;
    client.delayed.clear();
}

// The delayed replies that are due, in the order they were queued (one delay for all:
// the order of their times too). A client flushed meanwhile finds nothing more to send.
void S7BenchPeer::flushDue(Clock::time_point now) {
    while (!due_.empty() && due_.front().first <= now) {
        Client& client = clients_[due_.front().second];
        due_.pop_front();
        if (client.fd >= 0 && !flush(client, now)) drop(client);
    }
}

// Until the first delayed reply is due, to the nanosecond: a reply of a 5 ms controller
// leaves at 5 ms, not at the next whole millisecond.
bool S7BenchPeer::pollTimeout(Clock::time_point now, timespec& wait) const {
    if (due_.empty()) return false;
    const Clock::duration left = std::max(Clock::duration::zero(), due_.front().first - now);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    return true;
}

// Reads what has arrived and answers every complete frame; false once the client is
// gone or sent what no controller accepts.
bool S7BenchPeer::serve(Client& client) {
    for (;;) {
        const ssize_t got = recv(client.fd, client.in.data() + client.inUsed,
                                 client.in.size() - client.inUsed, MSG_DONTWAIT);
        if (got == 0) return false;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        client.inUsed += static_cast<size_t>(got);
        if (!answerFrames(client)) return false;
    }
}

bool S7BenchPeer::answerFrames(Client& client) {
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
    const Clock::time_point due = Clock::now() + delay;
    client.delayed.emplace_back(due, std::vector<uint8_t>(reply, reply + length));
    due_.emplace_back(due, client.slot);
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
