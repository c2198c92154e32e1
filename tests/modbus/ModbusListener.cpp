/*
 * Plays the server's end of Modbus/TCP one frame at a time, leaving the answers to the caller.
 * receive() polls the listener and the open connections together, lets accept() take in a new
 * peer, and has readFrame() strip the header from the first readable connection. The caller passes
 * the node and transaction id it got to reply(), which builds a matching header. One deadline
 * spans the waiting and the reading of a receive() call.
 */
#include "ModbusListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

namespace vexlor_test {

using Vexlor::TcpTransport;
using Vexlor::TransportResult;

namespace {

constexpr int HEADER = 6;
constexpr int MAX_LENGTH = 262;

}  // namespace

bool ModbusListener::listen(const char* address, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) return false;
    listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    return listener_.isOpen() &&
           setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
           bind(listener_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
           ::listen(listener_.get(), 5) == 0;
}

void ModbusListener::accept() {
    Vexlor::SocketDescriptor fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.isOpen()) return;
    // Read before the move below, which takes the descriptor out of fd.
    const int number = fd.get();
    // The first closed entry is reused: with nodes 1 and 2 taken and 1 closed, the next connection
    // becomes node 1. The vector grows only when no entry is closed.
    size_t free = 0;
    while (free < connections_.size() && connections_[free].transport.isOpen()) ++free;
    if (free == connections_.size()) connections_.emplace_back();
    if (connections_[free].transport.adopt(std::move(fd)) == TransportResult::Ok)
        connections_[free].fd = number;
}

int ModbusListener::readFrame(int node, uint8_t* frame, uint16_t& transactionId,
                              TcpTransport::Deadline deadline) {
    TcpTransport& connection = connections_[static_cast<size_t>(node - 1)].transport;
    uint8_t header[HEADER];
    if (connection.receiveExactly(header, HEADER, deadline) != TransportResult::Ok) {
        connection.close();
        return -1;
    }
    const int length = header[4] << 8 | header[5];
    // The length is checked before the body is read, which keeps the read within the caller's
    // buffer. After a bad header the start of the next frame is unknown, so the connection is
    // closed.
    if (header[2] != 0 || header[3] != 0 || length < 2 || length > MAX_LENGTH ||
        connection.receiveExactly(frame, static_cast<size_t>(length), deadline) !=
            TransportResult::Ok) {
        connection.close();
        return -1;
    }
    transactionId = static_cast<uint16_t>(header[0] << 8 | header[1]);
    return length;
}

int ModbusListener::receive(int& node, uint8_t* frame, uint16_t& transactionId, int timeoutMs) {
    const auto deadline = TcpTransport::deadlineAfter(timeoutMs / 1000.0);
    for (;;) {
        std::vector<pollfd> fds = {{listener_.get(), POLLIN, 0}};
        // Runs parallel to fds, because closed connections are left out: if node 1 is closed and
        // node 2 open, fds[1] belongs to node 2.
        std::vector<int> nodes = {0};
        for (size_t i = 0; i < connections_.size(); ++i) {
            if (!connections_[i].transport.isOpen()) continue;
            fds.push_back({connections_[i].fd, POLLIN, 0});
            nodes.push_back(static_cast<int>(i) + 1);
        }
        // Worked out anew in each round, so that accepting connections does not extend the
        // caller's timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - TcpTransport::Clock::now());
        if (left.count() <= 0 || poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0)
            return -1;
        if (fds[0].revents != 0) accept();
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            node = nodes[i];
            return readFrame(node, frame, transactionId, deadline);
        }
    }
}

bool ModbusListener::reply(int node, const uint8_t* data, size_t length, uint16_t transactionId) {
    // A 7-byte body with id 0x1234 gets the header 12 34 00 00 00 07; the length counts the unit
    // id, which is the first byte of data.
    std::vector<uint8_t> frame = {
        static_cast<uint8_t>(transactionId >> 8), static_cast<uint8_t>(transactionId & 0xFF), 0, 0,
        static_cast<uint8_t>(length >> 8),        static_cast<uint8_t>(length & 0xFF)};
    frame.insert(frame.end(), data, data + length);
    return connections_[static_cast<size_t>(node - 1)].transport.sendAll(
               frame.data(), frame.size(), TcpTransport::deadlineAfter(2.0)) == TransportResult::Ok;
}

}  // namespace vexlor_test
