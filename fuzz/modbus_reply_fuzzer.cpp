// A Modbus reply stream, played by a peer on a socket pair to the client layer's
// read_bdata and write_bdata. Input: flags (bit 0: write), a 16-bit byte count, a 16-bit
// start register, the unit id, then the replies, each one length byte and its bytes;
// the peer answers request k with reply k and closes once they are used up. The layer
// must never crash, hang or write outside the caller's buffer; a transfer it reports as
// done must rest on replies that each were exactly the frame its request asked for,
// with the data they carried, and its requests must carry the caller's data.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vexlor/protocol/modbus/mb_master.h>
#include <vexlor/protocol/modbus/mb_tcp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/modbus/ScriptedModbusSeam.h"
#include "FuzzSupport.h"

using namespace Vexlor::Protocol;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int MAX_COUNT = 2000;
// The protocol's most registers in one request, by function.
constexpr int READ_REGISTERS_PER_REQUEST = 125;
constexpr int WRITE_REGISTERS_PER_REQUEST = 123;
constexpr int PEER_WAIT_MS = 2000;
const struct timespec replyTimeout = {2, 0};

int u16(const uint8_t* at) { return at[0] << 8 | at[1]; }

// Reads exactly `count` bytes, waiting at most PEER_WAIT_MS for each piece.
bool readExactly(int fd, uint8_t* into, size_t count) {
    size_t got = 0;
    while (got < count) {
        struct pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, PEER_WAIT_MS) <= 0) return false;
        const ssize_t n = recv(fd, into + got, count - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool readRequest(int fd, Bytes& request) {
    uint8_t header[6];
    if (!readExactly(fd, header, sizeof header)) return false;
    const int length = u16(header + 4);
    request.assign(header, header + sizeof header);
    request.resize(sizeof header + static_cast<size_t>(length));
    return readExactly(fd, request.data() + sizeof header, static_cast<size_t>(length));
}

// Whether the client, given this reply, still waits for bytes that will never come.
bool leavesClientWaiting(const Bytes& reply) {
    if (reply.size() < 6) return true;
    const int length = u16(reply.data() + 4);
    const bool plausible = u16(reply.data() + 2) == 0 && length >= 2 && length <= 262;
    return plausible && reply.size() < 6 + static_cast<size_t>(length);
}

struct Exchange {
    std::vector<Bytes> replies;
    std::vector<Bytes> requests;
};

void servePeer(int fd, Exchange& exchange) {
    for (const Bytes& reply : exchange.replies) {
        Bytes request;
        if (!readRequest(fd, request)) break;
        exchange.requests.push_back(request);
        if (!reply.empty() && send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
        if (leavesClientWaiting(reply)) break;
    }
    shutdown(fd, SHUT_WR);
    // Drains what the client still sends until it closes its end.
    Bytes request;
    while (readRequest(fd, request)) exchange.requests.push_back(request);
    close(fd);
}

struct Transfer {
    bool write;
    int count;
    int start;
    int unit;
};

int quantityOf(int remaining, bool write) {
    const int most = write ? WRITE_REGISTERS_PER_REQUEST : READ_REGISTERS_PER_REQUEST;
    return remaining > 2 * most ? most : (remaining + 1) / 2;
}

// The register image the caller's buffer stands for: host order, the byte after an odd
// count taken as zero.
uint16_t hostRegister(const uint8_t* bytes, int available) {
    uint8_t image[2] = {bytes[0], available > 1 ? bytes[1] : uint8_t{0}};
    uint16_t value;
    std::memcpy(&value, image, sizeof value);
    return value;
}

void checkRequests(const Transfer& t, const Exchange& exchange, const uint8_t* data) {
    int done = 0;
    int address = t.start;
    for (size_t k = 0; k < exchange.requests.size(); ++k) {
        const Bytes& r = exchange.requests[k];
        const int quantity = quantityOf(t.count - done, t.write);
        if (done >= t.count) vexlor_fuzz::wrongResult("a request beyond the byte count");
        if (u16(r.data()) != static_cast<int>(k) || u16(r.data() + 2) != 0)
            vexlor_fuzz::wrongResult("request header");
        if (r.size() < 12 || r[6] != t.unit || u16(r.data() + 8) != address ||
            u16(r.data() + 10) != quantity)
            vexlor_fuzz::wrongResult("request address or quantity");
        if (!t.write) {
            if (r.size() != 12 || r[7] != 3) vexlor_fuzz::wrongResult("read request");
        } else {
            if (r.size() != 13 + 2 * static_cast<size_t>(quantity) || r[7] != 16 ||
                r[12] != 2 * quantity)
                vexlor_fuzz::wrongResult("write request");
            for (int i = 0; i < quantity; ++i) {
                const int byte = done + 2 * i;
                const uint16_t value = hostRegister(data + byte, t.count - byte);
                if (u16(r.data() + 13 + 2 * i) != value)
                    vexlor_fuzz::wrongResult("write request data");
            }
        }
        done += 2 * quantity;
        address += quantity;
    }
}

// A transfer reported as done: every reply was exactly its request's frame, and a read
// holds the registers those frames carried.
void checkSuccess(const Transfer& t, const Exchange& exchange, const uint8_t* dest) {
    int done = 0;
    size_t k = 0;
    for (; done < t.count; ++k) {
        if (k >= exchange.replies.size() || k >= exchange.requests.size())
            vexlor_fuzz::wrongResult("done without a reply for every request");
        const Bytes& reply = exchange.replies[k];
        const Bytes& request = exchange.requests[k];
        const int quantity = quantityOf(t.count - done, t.write);
        const int taken = t.count - done < 2 * quantity ? t.count - done : 2 * quantity;
        if (reply.size() < 6 || std::memcmp(reply.data(), request.data(), 4) != 0)
            vexlor_fuzz::wrongResult("reply id");
        if (t.write) {
            if (reply.size() != 12 || std::memcmp(reply.data() + 4, "\0\6", 2) != 0 ||
                std::memcmp(reply.data() + 6, request.data() + 6, 6) != 0)
                vexlor_fuzz::wrongResult("accepted write reply");
        } else {
            const size_t length = 3 + 2 * static_cast<size_t>(quantity);
            if (reply.size() != 6 + length || u16(reply.data() + 4) != static_cast<int>(length) ||
                reply[6] != t.unit || reply[7] != 3 || reply[8] != 2 * quantity)
                vexlor_fuzz::wrongResult("accepted read reply");
            for (int byte = 0; byte < taken; ++byte) {
                const uint16_t value = static_cast<uint16_t>(u16(reply.data() + 9 + byte / 2 * 2));
                uint8_t image[2];
                std::memcpy(image, &value, sizeof image);
                if (dest[done + byte] != image[byte % 2]) vexlor_fuzz::wrongResult("read data");
            }
        }
        done += taken;
    }
    if (exchange.requests.size() != k) vexlor_fuzz::wrongResult("requests after the last reply");
}

// Each reply is its length, then its bytes; a length byte of 255 is followed by a second,
// the length being 255 more than it, so that a reply of 125 registers (259 bytes) fits.
std::vector<Bytes> splitReplies(const uint8_t* data, size_t size) {
    std::vector<Bytes> replies;
    size_t at = 0;
    while (at < size) {
        size_t length = data[at++];
        if (length == 255 && at < size) length += data[at++];
        const size_t end = at + length < size ? at + length : size;
        replies.emplace_back(data + at, data + end);
        at = end;
    }
    return replies;
}

const std::shared_ptr<vexlor_test::ScriptedModbusSeam>& clientSeam() {
    static const auto seam = std::make_shared<vexlor_test::ScriptedModbusSeam>();
    return seam;
}

// Its connection is the socket pair handed to its seam before each input.
int clientNode() {
    static const int nd = [] {
        if (modbus_init(4) < 0) std::abort();
        const int node = modbus_connect("127.0.0.1", 502);
        if (node < 0 || modbus_set_seam(node, clientSeam()) < 0) std::abort();
        return node;
    }();
    return nd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t controlBytes = 6;
    if (size < controlBytes) return 0;
    const Transfer t = {(data[0] & 1) != 0, u16(data + 1) % (MAX_COUNT + 1), u16(data + 3),
                        data[5]};
    Exchange exchange;
    exchange.replies = splitReplies(data + controlBytes, size - controlBytes);

    const int nd = clientNode();
    modbus_context(nd)->closeLink();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) std::abort();
    clientSeam()->handOver(pair[0]);
    clientSeam()->setNextTransactionId(0);

    // Exactly the caller's bytes, so that a write past them shows.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[t.count > 0 ? t.count : 1]);
    for (int i = 0; i < t.count; ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 3);
    const Bytes original(buffer.get(), buffer.get() + t.count);

    std::thread peer(servePeer, pair[1], std::ref(exchange));
    if (modbus_set_unit(nd, t.unit) < 0) std::abort();
    const int rc = t.write ? write_bdata(nd, t.start, t.count, buffer.get(), &replyTimeout)
                           : read_bdata(nd, t.start, t.count, buffer.get(), &replyTimeout);
    // The client's end goes away with the transfer (or unused, with the seam's hand-over),
    // so the peer's drain ends.
    modbus_context(nd)->closeLink();
    clientSeam()->handOver(-1);
    peer.join();

    if (rc != t.count && rc != MB_TRANSFER_FAILED) vexlor_fuzz::wrongResult("result");
    const bool fits = t.start + (t.count + 1) / 2 <= 0x10000;
    if (!fits && (rc != MB_TRANSFER_FAILED || !exchange.requests.empty()))
        vexlor_fuzz::wrongResult("a transfer beyond register 65535");
    checkRequests(t, exchange, original.data());
    if (t.write && !std::equal(original.begin(), original.end(), buffer.get()))
        vexlor_fuzz::wrongResult("write changed the caller's buffer");
    if (rc == t.count) checkSuccess(t, exchange, buffer.get());
    return 0;
}
