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

constexpr size_t TPKT_BYTES = 4;
constexpr size_t DT_BYTES = 3;  // COTP data unit: length 2, 0xF0, end of transmission
constexpr size_t HEADER_BYTES = TPKT_BYTES + DT_BYTES;
constexpr size_t JOB_HEADER_BYTES = 10;
constexpr size_t ACK_HEADER_BYTES = 12;
constexpr size_t ITEM_BYTES = 12;
constexpr size_t MAX_ITEMS = 20;
constexpr uint8_t AREA_DB = 0x84;
// Item return codes of an S7 CPU.
constexpr uint8_t ITEM_OK = 0xFF;
constexpr uint8_t ITEM_OUT_OF_RANGE = 0x05;
constexpr uint8_t ITEM_TYPE_UNSUPPORTED = 0x06;
constexpr uint8_t ITEM_NOT_AVAILABLE = 0x0A;
// Replies a client has not read yet, beyond which it is dropped.
constexpr size_t MAX_QUEUED_REPLIES = 64;

uint16_t word(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void putWord(uint8_t* p, size_t value) noexcept {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// Bytes of one element of a request item's transport size; 0 for those not served.
size_t elementBytes(uint8_t transportSize) noexcept {
    switch (transportSize) {
        case 0x02:  // byte
        case 0x03:  // char
            return 1;
        case 0x04:  // word
        case 0x05:  // int
            return 2;
        case 0x06:  // dword
        case 0x07:  // dint
        case 0x08:  // real
            return 4;
        default:
            return 0;
    }
}

// The TPKT, COTP data unit and S7 ack-data header of a reply; the TPKT length is set
// once the reply is complete.
size_t putAckHeader(uint8_t* out, uint16_t reference, size_t paramLength, size_t dataLength,
                    uint8_t errorClass = 0, uint8_t errorCode = 0) noexcept {
    const uint8_t head[HEADER_BYTES + ACK_HEADER_BYTES] = {
        3, 0, 0, 0, 2, 0xF0, 0x80, 0x32, 3, 0, 0, 0, 0, 0, 0, 0, 0, errorClass, errorCode};
    std::memcpy(out, head, sizeof head);
    putWord(out + HEADER_BYTES + 4, reference);
    putWord(out + HEADER_BYTES + 6, paramLength);
    putWord(out + HEADER_BYTES + 8, dataLength);
    return sizeof head;
}

struct Item {
    uint16_t dbNumber;
    size_t offset;
    size_t bytes;
    uint8_t code;  // ITEM_OK, or why it cannot be served
};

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
    int fd = -1;
    uint16_t pduSize = 0;  // granted by the setup communication; 0 before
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
    const size_t frameRoom = HEADER_BYTES + std::max<size_t>(settings_.pduSize, 256);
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
                Client client;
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
    while (client.inUsed - used >= TPKT_BYTES) {
        const uint8_t* frame = client.in.data() + used;
        const size_t length = word(frame + 2);
        // TPKT version 3, and a length that the frame buffer holds, checked before the body.
        if (frame[0] != 3 || frame[1] != 0 || length < HEADER_BYTES || length > client.in.size())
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
    const size_t cotpLength = frame[4];
    const uint8_t type = frame[5];
    if (type == 0xE0) {
        // Connection request: confirmed with its own parameters (TSAPs, TPDU size).
        if (cotpLength + TPKT_BYTES + 1 != length || cotpLength < 6)
            return fail("bad COTP connection request");
        uint8_t confirm[TPKT_BYTES + 256];
        std::memcpy(confirm, frame, length);
        confirm[5] = 0xD0;
        confirm[6] = frame[8];  // destination reference: the caller's source reference
        confirm[7] = frame[9];
        confirm[8] = 0;
        confirm[9] = 1;
        queueReply(client, confirm, length);
        return true;
    }
    // A data unit in one piece: this peer reassembles no fragments.
    if (type != 0xF0 || cotpLength != 2 || (frame[6] & 0x80) == 0)
        return fail("not a whole COTP data unit");
    return answerJob(client, frame + HEADER_BYTES, length - HEADER_BYTES);
}

bool S7BenchPeer::answerJob(Client& client, const uint8_t* s7, size_t length) {
    if (length < JOB_HEADER_BYTES || s7[0] != 0x32 || s7[1] != 1) return fail("not an S7 job");
    const uint16_t reference = word(s7 + 4);
    const size_t paramLength = word(s7 + 6);
    const size_t dataLength = word(s7 + 8);
    if (JOB_HEADER_BYTES + paramLength + dataLength != length || paramLength < 2)
        return fail("S7 lengths disagree with the TPKT length");
    const uint8_t* param = s7 + JOB_HEADER_BYTES;
    const uint8_t function = param[0];
    if (function == 0xF0) return answerSetup(client, reference, param, paramLength);
    if (client.pduSize == 0) return fail("job before the setup communication");
    if (function == 0x04 && dataLength == 0)
        return answerRead(client, reference, param, paramLength);
    if (function == 0x05)
        return answerWrite(client, reference, param, paramLength, param + paramLength, dataLength);
    return fail("S7 function not served");
}

bool S7BenchPeer::answerSetup(Client& client, uint16_t reference, const uint8_t* param,
                              size_t paramLength) {
    if (paramLength != 8) return fail("bad setup communication");
    const auto grant = [](uint16_t asked, uint16_t offered) {
        return std::max<uint16_t>(1, std::min(asked, offered));
    };
    client.pduSize = grant(word(param + 6), settings_.pduSize);
    uint8_t reply[HEADER_BYTES + ACK_HEADER_BYTES + 8];
    size_t at = putAckHeader(reply, reference, 8, 0);
    const uint8_t setup[8] = {0xF0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(reply + at, setup, sizeof setup);
    putWord(reply + at + 2, grant(word(param + 2), settings_.parallelJobs));
    putWord(reply + at + 4, grant(word(param + 4), settings_.parallelJobs));
    putWord(reply + at + 6, client.pduSize);
    at += sizeof setup;
    putWord(reply + 2, at);
    queueReply(client, reply, at);
    return true;
}

namespace {

// The items of a read or write job, each checked against the image.
template <typename Blocks>
bool parseItems(const uint8_t* param, size_t paramLength, const Blocks& blocks,
                std::vector<Item>& items) {
    const size_t count = param[1];
    if (count == 0 || count > MAX_ITEMS || paramLength != 2 + count * ITEM_BYTES) return false;
    items.clear();
    for (size_t k = 0; k < count; ++k) {
        const uint8_t* p = param + 2 + k * ITEM_BYTES;
        if (p[0] != 0x12 || p[1] != 0x0A || p[2] != 0x10) return false;
        const size_t bitAddress = static_cast<size_t>(p[9]) << 16 | word(p + 10);
        Item item{word(p + 6), bitAddress / 8, word(p + 4) * elementBytes(p[3]), ITEM_OK};
        const auto block = blocks.find(item.dbNumber);
        if (elementBytes(p[3]) == 0 || bitAddress % 8 != 0)
            item.code = ITEM_TYPE_UNSUPPORTED;
        else if (p[8] != AREA_DB || block == blocks.end())
            item.code = ITEM_NOT_AVAILABLE;
        else if (item.offset > block->second.size || item.bytes > block->second.size - item.offset)
            item.code = ITEM_OUT_OF_RANGE;
        items.push_back(item);
    }
    return true;
}

}  // namespace

bool S7BenchPeer::answerRead(Client& client, uint16_t reference, const uint8_t* param,
                             size_t paramLength) {
    thread_local std::vector<Item> items;
    thread_local std::vector<uint8_t> reply;
    if (!parseItems(param, paramLength, blocks_, items)) return fail("bad read items");
    size_t dataLength = 0;
    for (size_t k = 0; k < items.size(); ++k) {
        const size_t bytes = items[k].code == ITEM_OK ? items[k].bytes : 0;
        dataLength += 4 + bytes + (k + 1 < items.size() ? bytes % 2 : 0);
    }
    const size_t paramOut = 2;
    if (ACK_HEADER_BYTES + paramOut + dataLength > client.pduSize) {
        // More than the PDU holds: refused as a whole, as a CPU does.
        uint8_t refusal[HEADER_BYTES + ACK_HEADER_BYTES];
        putWord(refusal + 2, putAckHeader(refusal, reference, 0, 0, 0x85, 0x00));
        queueReply(client, refusal, sizeof refusal);
        return true;
    }
    reply.resize(HEADER_BYTES + ACK_HEADER_BYTES + paramOut + dataLength);
    size_t at = putAckHeader(reply.data(), reference, paramOut, dataLength);
    reply[at++] = 0x04;
    reply[at++] = static_cast<uint8_t>(items.size());
    for (size_t k = 0; k < items.size(); ++k) {
        const Item& item = items[k];
        const bool ok = item.code == ITEM_OK;
        reply[at] = item.code;
        reply[at + 1] = ok ? 0x04 : 0x00;  // byte data, length in bits
        putWord(&reply[at + 2], ok ? item.bytes * 8 : 0);
        at += 4;
        if (!ok) continue;
        std::memcpy(&reply[at], blocks_.at(item.dbNumber).data + item.offset, item.bytes);
        at += item.bytes;
        if (k + 1 < items.size() && item.bytes % 2 != 0) reply[at++] = 0;
    }
    putWord(&reply[2], at);
    queueReply(client, reply.data(), at);
    return true;
}

bool S7BenchPeer::answerWrite(Client& client, uint16_t reference, const uint8_t* param,
                              size_t paramLength, const uint8_t* data, size_t dataLength) {
    thread_local std::vector<Item> items;
    if (!parseItems(param, paramLength, blocks_, items)) return fail("bad write items");
    uint8_t reply[HEADER_BYTES + ACK_HEADER_BYTES + 2 + MAX_ITEMS];
    size_t at = putAckHeader(reply, reference, 2, items.size());
    reply[at++] = 0x05;
    reply[at++] = static_cast<uint8_t>(items.size());
    size_t read = 0;
    for (size_t k = 0; k < items.size(); ++k) {
        Item& item = items[k];
        if (dataLength - read < 4) return fail("write data shorter than its items");
        const uint8_t transport = data[read + 1];
        const size_t length = word(data + read + 2);
        // Bit lengths for the integer transport sizes, byte lengths for octets and reals.
        const size_t bytes = transport == 0x04 || transport == 0x03 ? length / 8 : length;
        read += 4;
        if (bytes != item.bytes || dataLength - read < bytes)
            return fail("write data disagrees with its item");
        if (item.code == ITEM_OK)
            std::memcpy(blocks_.at(item.dbNumber).data + item.offset, data + read, bytes);
        read += bytes + (k + 1 < items.size() ? bytes % 2 : 0);
        reply[at++] = item.code;
    }
    if (read != dataLength) return fail("trailing write data");
    putWord(reply + 2, at);
    queueReply(client, reply, at);
    return true;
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
            const size_t room = HEADER_BYTES + std::max<size_t>(settings_.pduSize, 256);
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
