/*
 * Serves S7 over TCP with several jobs of a client in flight. start() opens the listening socket
 * and gives the loop a factory that makes a Client for a socket. In a Client, receive() cuts the
 * byte stream into frames and queues them, and answerDue() takes those whose time has come, has
 * the S7Answerer build the reply and sends it. Both return false when the client cannot go on.
 */
#include "S7JobServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace VexlorSim {

namespace {

constexpr int listenBacklog = 64;
// A frame of the largest PDU and its headers fits, with room for the next one's start.
constexpr size_t inputRoom = 4096;

FileDescriptor listenOn(const std::string& address, uint16_t port) {
    FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    // The address has to be dotted IPv4, as inet_pton resolves no names.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    const bool listening =
        fd.isOpen() && setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        inet_pton(AF_INET, address.c_str(), &local.sin_addr) == 1 &&
        bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
        listen(fd.get(), listenBacklog) == 0;
    if (!listening)
        throw Vexlor::VexlorException(VEXLOR_HERE, "Cannot serve S7 on " + address + ", port " +
                                                       std::to_string(port) + ": " +
                                                       std::strerror(errno));
    return fd;
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the client into an error here instead of a SIGPIPE that would end
        // the process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Cuts what arrives into frames and queues them; the connection's opening is answered
// at once, memory jobs after the delay.
class S7JobServer::Client : public QueuedClient {
public:
    Client(FileDescriptor socket, S7JobServer& server)
        : QueuedClient(std::move(socket)),
          server_(server),
          answerer_(server.pduSize_, server.jobs_),
          in_(inputRoom) {}

    bool receive() override {
        const ssize_t got = recv(fd(), in_.data() + inUsed_, in_.size() - inUsed_, MSG_DONTWAIT);
        if (got == 0) return false;
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        inUsed_ += static_cast<size_t>(got);
        size_t used = 0;
        size_t length = 0;
        // The buffer size is the limit for a frame, so a full buffer holds at least one whole
        // frame and is emptied in part here. Otherwise recv would get no room and return 0, which
        // reads as a closed connection.
        while (S7Answerer::frameLength(in_.data() + used, inUsed_ - used, in_.size(), length) &&
               length > 0 && inUsed_ - used >= length) {
            const uint8_t* frame = in_.data() + used;
            requests().push(std::vector<uint8_t>(frame, frame + length),
                            S7Answerer::isDataJob(frame, length), ServiceQueue::Clock::now(),
                            server_.jobs_, server_.delay_.get());
            used += length;
        }
        if (length == 0 && inUsed_ - used >= S7Answerer::TPKT_BYTES) return false;  // bad header
        // Moves an unfinished frame to the front: of 80 bytes with frames of 31, 62 are used and
        // 18 stay for the next call.
        std::memmove(in_.data(), in_.data() + used, inUsed_ - used);
        inUsed_ -= used;
        return true;
    }

    bool answerDue() override {
        for (;;) {
            const ServiceQueue::Clock::time_point now = ServiceQueue::Clock::now();
            const ServiceQueue::Request* first = requests().due(now);
            if (first == nullptr) return true;
            reply_.clear();
            if (!answerer_.answer(first->bytes.data(), first->bytes.size(), server_.memory_,
                                  reply_) ||
                !sendAll(fd(), reply_))
                return false;
            // Popped only after sending, because first is read until then.
            requests().pop(now, server_.jobs_, server_.delay_.get());
        }
    }

private:
    S7JobServer& server_;
    S7Answerer answerer_;
    std::vector<uint8_t> in_;
    size_t inUsed_ = 0;
    std::vector<uint8_t> reply_;
};

void S7JobServer::start(const std::string& address, uint16_t port) {
    if (loop_.isRunning()) return;
    // Listening comes first, so an address that cannot be served raises to the caller before the
    // loop starts. Clients keep a reference to this server and use its memory, delay and job
    // count.
    loop_.start(
        listenOn(address, port != 0 ? port : 102),
        [this](FileDescriptor socket) {
            return std::make_unique<Client>(std::move(socket), *this);
        },
        false);
}

}  // namespace VexlorSim
