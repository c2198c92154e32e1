/*
 * Plays the controller's side of S7: each connection runs a loop that reads one request, or a
 * batch when the offer asks for reversed replies, and answers it. The answer comes from a
 * behaviour armed for that kind if one is queued, otherwise from the sane reply built out of the
 * offer and the memory block. Connection threads and test calls share the offer, the queues and
 * the memory under one mutex, and the observed figures are atomics. The mutex is not recursive, so
 * a behaviour must run with it free: it may ask for the sane reply, which takes it.
 */
#include "HostileS7Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace vexlor_test {

namespace {

// High byte first, as S7 and ISO headers want it: 960 is stored as 0x03, 0xC0. Both bytes must
// already exist in the frame.
void put16(Frame& frame, size_t at, size_t value) {
    frame[at] = static_cast<uint8_t>(value >> 8);
    frame[at + 1] = static_cast<uint8_t>(value);
}

uint16_t get16(const uint8_t* in) { return static_cast<uint16_t>(in[0] << 8 | in[1]); }

// An ack-data header of 12 bytes, then the parameters and data.
Frame ackData(uint16_t reference, const Frame& param, const Frame& data) {
    // Reference, parameter length and data length go to offsets 4, 6 and 8; the last two bytes
    // stay zero, which reports no error.
    Frame pdu = {0x32, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put16(pdu, 4, reference);
    put16(pdu, 6, param.size());
    put16(pdu, 8, data.size());
    pdu.insert(pdu.end(), param.begin(), param.end());
    pdu.insert(pdu.end(), data.begin(), data.end());
    return pdu;
}

// One part of the order-code SZL: its header and one record, the version 1.2.3 last.
Frame szlReply(uint16_t reference) {
    // The record length 0x1C is 28: 2 bytes of index, 20 of order code and the 6 appended below. A
    // longer or shorter code needs this number changed too.
    Frame szl = {0x00, 0x1C, 0x00, 0x01, 0x00, 0x01};
    const std::string code = "6ES7 TEST-0AB0-0XY0 ";
    szl.insert(szl.end(), code.begin(), code.end());
    szl.insert(szl.end(), {0x00, 0x00, 0x00, 0x01, 0x02, 0x03});
    Frame pdu = {0x32, 0x07, 0, 0, 0, 0, 0, 12, 0, 0};
    put16(pdu, 4, reference);
    // The 8 bytes are the item header (4) and the SZL id and index (4), so 32 bytes of SZL give a
    // data length of 40.
    put16(pdu, 8, 8 + szl.size());
    pdu.insert(pdu.end(), {0x00, 0x01, 0x12, 0x08, 0x12, 0x84, 0x01, 0x01, 0x00, 0x00, 0, 0});
    pdu.insert(pdu.end(), {0xFF, 0x09, 0, 0, 0x00, 0x11, 0x00, 0x00});
    // The item follows 10 header and 12 parameter bytes, so its length field is at 24. It counts
    // the id and index but not the item header: 36 here.
    put16(pdu, 22 + 2, 4 + szl.size());
    pdu.insert(pdu.end(), szl.begin(), szl.end());
    return pdu;
}

}  // namespace

HostileS7Server::HostileS7Server() : memory_(blockSize) {
    for (size_t i = 0; i < memory_.size(); ++i) memory_[i] = pattern(i);
}

// Members are destroyed last to first, so the memory and the mutex would go before the listener
// whose handler uses them. Stopping here comes ahead of that.
HostileS7Server::~HostileS7Server() { stop(); }

bool HostileS7Server::start(const std::string& address, int port) {
    return listener_.start(address, port, [this](int fd) { serveConnection(fd); });
}

void HostileS7Server::stop() { listener_.stop(); }

void HostileS7Server::setOffer(const Offer& offer) {
    std::lock_guard<std::mutex> lock(mutex_);
    offer_ = offer;
}

void HostileS7Server::arm(S7Request::Kind kind, S7Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_[kind].push_back(std::move(behaviour));
}

S7Behaviour HostileS7Server::take(S7Request::Kind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<S7Behaviour>& queue = armed_[kind];
    // The null function tells answer() to fall back to the sane reply.
    if (queue.empty()) return nullptr;
    S7Behaviour behaviour = std::move(queue.front());
    queue.pop_front();
    return behaviour;
}

uint8_t HostileS7Server::byteAt(size_t at) {
    std::lock_guard<std::mutex> lock(mutex_);
    return memory_.at(at);
}

void HostileS7Server::setByte(size_t at, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    memory_.at(at) = value;
}

bool HostileS7Server::readRequest(int fd, S7Request& request) {
    uint8_t header[4];
    if (!listener_.readExactly(fd, header, 4) || header[0] != 3) return false;
    const size_t length = get16(header + 2);
    // The length counts the 4 header bytes already read. At least 7 leaves the 3 bytes skipped
    // below, so the PDU length cannot wrap.
    if (length < 7 || length > 4096) return false;
    Frame body(length - 4);
    if (!listener_.readExactly(fd, body.data(), body.size())) return false;
    request = S7Request();
    if (body[1] == 0xE0) {
        request.kind = S7Request::Connect;
        // The parameters after the 7 fixed bytes: code, length, value.
        for (size_t at = 7; at + 2 <= body.size() && at + 2 + body[at + 1] <= body.size();
             at += 2 + body[at + 1])
            if (body[at] == 0xC2 && body[at + 1] == 2) remoteTsap_ = get16(body.data() + at + 2);
        return true;
    }
    const uint8_t* pdu = body.data() + 3;
    request.pduLength = body.size() - 3;
    // Too short for an S7 header: the kind stays Other, which is answered with silence on an open
    // connection.
    if (request.pduLength < 10) return true;
    request.reference = get16(pdu + 4);
    const uint8_t* param = pdu + 10;
    const uint8_t* data = param + get16(pdu + 6);
    if (pdu[1] == 0x07) {
        request.kind = param[3] == 0x04 ? S7Request::SzlFirst : S7Request::SzlNext;
        if (request.kind == S7Request::SzlFirst) request.szlId = get16(data + 4);
        return true;
    }
    if (param[0] == 0xF0) {
        request.kind = S7Request::Setup;
        request.pduAsked = get16(param + 6);
        pduAsked_ = request.pduAsked;
        return true;
    }
    if (param[0] != 0x04 && param[0] != 0x05) return true;
    request.kind = param[0] == 0x04 ? S7Request::Read : S7Request::Write;
    request.count = get16(param + 6);
    request.db = get16(param + 8);
    // The 24-bit address counts bits, so byte 10 arrives as 80 and the shift turns it back into
    // 10.
    request.start = (static_cast<uint32_t>(param[11]) << 16 | get16(param + 12)) >> 3;
    if (request.kind == S7Request::Write) request.data.assign(data + 4, data + 4 + request.count);
    return true;
}

Frame HostileS7Server::readReply(const S7Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (request.db != dataBlock)
        return iso(ackData(request.reference, {0x04, 0x01}, {0x0A, 0, 0, 0}));
    if (request.start + request.count > memory_.size())
        return iso(ackData(request.reference, {0x04, 0x01}, {0x05, 0, 0, 0}));
    Frame data = {0xFF, 0x04, 0, 0};
    // The item length is in bits: 100 bytes are announced as 800.
    put16(data, 2, request.count * 8u);
    data.insert(data.end(), memory_.begin() + request.start,
                memory_.begin() + request.start + request.count);
    return iso(ackData(request.reference, {0x04, 0x01}, data));
}

// Memory changes only when both block and range are good, so a refused write leaves no partial
// data behind.
Frame HostileS7Server::writeReply(const S7Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t code = 0xFF;
    if (request.db != dataBlock)
        code = 0x0A;
    else if (request.start + request.count > memory_.size())
        code = 0x05;
    else
        std::copy(request.data.begin(), request.data.end(), memory_.begin() + request.start);
    return iso(ackData(request.reference, {0x05, 0x01}, {code}));
}

Frame HostileS7Server::saneReply(const S7Request& request) {
    switch (request.kind) {
        case S7Request::Connect:
            return {3,    0, 0,  22,   17, 0xD0, 0, 1,    0, 1, 0,
                    0xC0, 1, 10, 0xC1, 2,  1,    0, 0xC2, 2, 1, 2};
        case S7Request::Setup: {
            std::lock_guard<std::mutex> lock(mutex_);
            Frame param = {0xF0, 0, 0, 0, 0, 0, 0, 0};
            put16(param, 2, offer_.jobs);
            put16(param, 4, offer_.jobs);
            // Without upToAsked the offer is granted as it stands, even above what the client
            // asked for.
            put16(param, 6, offer_.upToAsked ? std::min(offer_.pdu, request.pduAsked) : offer_.pdu);
            return iso(ackData(request.reference, param, {}));
        }
        case S7Request::Read:
            return readReply(request);
        case S7Request::Write:
            return writeReply(request);
        case S7Request::SzlFirst:
        case S7Request::SzlNext:
            return iso(szlReply(request.reference));
        case S7Request::Other:
            break;
    }
    // An empty frame sends nothing and counts as sent, so the peer waits while the connection
    // stays open.
    return {};
}

Frame HostileS7Server::iso(const Frame& pdu) {
    Frame frame = {3, 0, 0, 0, 2, 0xF0, 0x80};
    put16(frame, 2, frame.size() + pdu.size());
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

bool HostileS7Server::sendAll(int fd, const Frame& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; a SIGPIPE would end
        // the whole test process. The loop carries on after a partial send.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool HostileS7Server::answer(int fd, const S7Request& request) {
    const S7Behaviour behaviour = take(request.kind);
    if (behaviour) return behaviour(fd, request, *this);
    return sendAll(fd, saneReply(request));
}

void HostileS7Server::serveConnection(int fd) {
    bool open = true;
    while (open && !listener_.isStopping()) {
        std::vector<S7Request> pending(1);
        if (!readRequest(fd, pending[0])) break;
        // Copied once for the round, so the lock is not held while polling or answering. A new
        // offer therefore changes batching from the next round on.
        Offer offer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            offer = offer_;
        }
        // Requests that come close behind the first are in flight with it.
        while (offer.reverse && pending.size() < offer.jobs) {
            pollfd entry = {fd, POLLIN, 0};
            // Closes the batch once 20 ms pass without another request, so fewer requests than the
            // offered jobs still get their replies.
            if (poll(&entry, 1, 20) <= 0) break;
            pending.emplace_back();
            if (!readRequest(fd, pending.back())) {
                // The failed entry is still in the batch, but with `open` false the answering loop
                // below skips every request.
                open = false;
                break;
            }
        }
        // Recorded before any answer goes out, so a test that has its reply already sees the
        // figures of that round.
        maxInFlight_ = std::max<size_t>(maxInFlight_, pending.size());
        for (const S7Request& request : pending)
            longestRequest_ = std::max(longestRequest_.load(), request.pduLength);
        if (offer.reverse) std::reverse(pending.begin(), pending.end());
        for (const S7Request& request : pending) open = open && answer(fd, request);
    }
}

}  // namespace vexlor_test
