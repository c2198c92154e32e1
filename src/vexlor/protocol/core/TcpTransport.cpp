#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <vexlor/interface/utility/FiberLoop.h>
#include <vexlor/protocol/core/LinkCounters.h>
#include <vexlor/protocol/core/TcpTransport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace Vexlor {

namespace {

// Dotted text is parsed directly; only other text goes to the system's resolver, which may block.
bool resolveIPv4(const std::string& host, in_addr& address) noexcept {
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    // The address has been copied out by now; the list must not be read after this.
    freeaddrinfo(found);
    return true;
}

}  // namespace

// A negative or NaN time-out fails the comparison and counts as 0, which makes the deadline the
// present moment.
TcpTransport::Deadline TcpTransport::deadlineAfter(double seconds) noexcept {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds > 0 ? seconds : 0));
}

TransportResult TcpTransport::fromErrno(int err) noexcept {
    lastErrno_ = err;
    switch (err) {
        case ECONNREFUSED:
            return TransportResult::Refused;
        case ENETUNREACH:
        case EHOSTUNREACH:
            return TransportResult::Unreachable;
        case ECONNRESET:
        case EPIPE:
            return TransportResult::Reset;
        case ETIMEDOUT:  // the system's, not one of our deadlines
            return TransportResult::Lost;
        default:
            return TransportResult::SystemError;
    }
}

TransportResult TcpTransport::waitFor(short events, Deadline deadline) noexcept {
    const int ready = FiberLoop::waitReady(socket_.get(), events, deadline, socketNumber_);
    if (ready > 0) return TransportResult::Ok;
    // Bytes that come after a wait gave up are seen by a receive, not by the next wait.
    drained_ = false;
    return ready == 0 ? TransportResult::TimedOut : fromErrno(errno);
}

TransportResult TcpTransport::connect(const std::string& host, uint16_t port,
                                      double timeoutSeconds) noexcept {
    close();
    lastErrno_ = 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (!resolveIPv4(host, address.sin_addr)) return TransportResult::BadAddress;
    // SOCK_CLOEXEC: a program that forks and execs does not hand our links on.
    SocketDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.isOpen()) return fromErrno(errno);
    applyOptions(fd.get());
    takeSocket(std::move(fd));
    const Deadline deadline = deadlineAfter(timeoutSeconds);
    if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return TransportResult::Ok;
    // EINTR leaves the connection being made, as EINPROGRESS does.
    if (errno != EINPROGRESS && errno != EINTR) {
        const TransportResult result = fromErrno(errno);
        close();
        return result;
    }
    TransportResult result = finishConnect(deadline);
    if (result == TransportResult::Ok) result = makeBlocking();
    if (result != TransportResult::Ok) close();
    return result;
}

// Connected, the socket blocks: outside a loop a receive waits in the kernel by itself
// (no poll before it); a loop's calls say MSG_DONTWAIT.
TransportResult TcpTransport::makeBlocking() noexcept {
    const int flags = fcntl(socket_.get(), F_GETFL);
    if (flags < 0 || fcntl(socket_.get(), F_SETFL, flags & ~O_NONBLOCK) < 0)
        return fromErrno(errno);
    receiveTimeout_ = Clock::duration::zero();
    return TransportResult::Ok;
}

// The socket's receive time-out, so that a blocking receive ends by the deadline (a
// millisecond late at most); set again only when the one set would end later.
TransportResult TcpTransport::armReceiveTimeout(Deadline deadline) noexcept {
    Clock::duration wanted = Clock::duration::zero();  // none: a receive waits for ever
    if (deadline != Deadline::max()) {
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return TransportResult::TimedOut;
        wanted = std::max<Clock::duration>(left, std::chrono::microseconds(1));
        const bool serves = receiveTimeout_ != Clock::duration::zero() &&
                            receiveTimeout_ <= left + std::chrono::milliseconds(1);
        if (serves) return TransportResult::Ok;
    } else if (receiveTimeout_ == Clock::duration::zero()) {
        return TransportResult::Ok;
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wanted).count();
    const timeval timeout{static_cast<time_t>(us / 1000000),
                          static_cast<suseconds_t>(us % 1000000)};
    if (setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        return fromErrno(errno);
    receiveTimeout_ = wanted;
    return TransportResult::Ok;
}

// One receive that waits outside a loop, in the kernel: the bytes taken, or TimedOut at
// the deadline, Closed, a failure.
TransportResult TcpTransport::receiveBlocking(uint8_t* data, size_t room, Deadline deadline,
                                              ssize_t& taken) noexcept {
    for (;;) {
        const TransportResult armed = armReceiveTimeout(deadline);
        if (armed != TransportResult::Ok) return armed;
        taken = receiveOnce(data, room, 0);
        if (taken > 0) return TransportResult::Ok;
        if (taken == 0) return TransportResult::Closed;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return fromErrno(errno);
    }
}

// No delay for small frames; keep-alive, so that a peer gone silent while the link is
// idle is found without a transfer (the next one then fails at once).
void TcpTransport::applyOptions(int fd) const noexcept {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (keepAlive_.idle <= 0) return;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepAlive_.idle, sizeof keepAlive_.idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepAlive_.interval, sizeof keepAlive_.interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepAlive_.count, sizeof keepAlive_.count);
}

// POLLOUT only tells that the attempt has ended, well or badly; SO_ERROR tells which. A refused
// port, for example, becomes writable with ECONNREFUSED pending, and the result is Refused.
TransportResult TcpTransport::finishConnect(Deadline deadline) noexcept {
    const TransportResult ready = waitFor(POLLOUT, deadline);
    if (ready != TransportResult::Ok) return ready;
    int err = 0;
    socklen_t length = sizeof err;
    if (getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &err, &length) != 0)
        return fromErrno(errno);
    return err == 0 ? TransportResult::Ok : fromErrno(err);
}

TransportResult TcpTransport::sendAll(const uint8_t* data, size_t size, Deadline deadline,
                                      int requests) noexcept {
    if (!isOpen()) return TransportResult::NotOpen;
    size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL: a peer that has gone away gives EPIPE, not a SIGPIPE that ends
        // the process.
        const ssize_t n =
            send(socket_.get(), data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fromErrno(errno);
        const TransportResult ready = waitFor(POLLOUT, deadline);
        if (ready != TransportResult::Ok) return ready;
    }
    noteSent(requests);
    return TransportResult::Ok;
}

void TcpTransport::noteSent(int requests) noexcept {
    awaiting_ = true;
    if (!counters_) return;
    counters_->requestsSent(requests);
    if (sentAt_ == Clock::time_point{}) sentAt_ = Clock::now();
}

void TcpTransport::noteReceived() noexcept {
    if (!counters_ || sentAt_ == Clock::time_point{}) return;
    counters_->roundTrip(std::chrono::duration<double>(Clock::now() - sentAt_).count());
    sentAt_ = Clock::time_point{};
}

TransportResult TcpTransport::adopt(SocketDescriptor socket) noexcept {
    close();
    takeSocket(std::move(socket));
    lastErrno_ = 0;
    if (!isOpen()) return TransportResult::NotOpen;
    const TransportResult result = makeBlocking();
    if (result != TransportResult::Ok) close();
    return result;
}

TransportResult TcpTransport::waitReadable(Deadline deadline) noexcept {
    if (!isOpen()) return TransportResult::NotOpen;
    if (inHead_ < inTail_ || !drained_) return TransportResult::Ok;
    // Outside a loop the wait is a receive into the inbox.
    if (!FiberLoop::inLoop() && inbox_) {
        ssize_t taken = 0;
        const TransportResult result = receiveBlocking(inbox_.get(), inboxSize, deadline, taken);
        if (result == TransportResult::Ok) inTail_ = static_cast<size_t>(taken);
        return result;
    }
    const TransportResult ready = waitFor(POLLIN, deadline);
    if (ready == TransportResult::Ok) awaiting_ = false;
    return ready;
}

// With room equal to least, bytes beyond size stay in the stream for the next call.
TransportResult TcpTransport::receiveExactly(uint8_t* data, size_t size,
                                             Deadline deadline) noexcept {
    size_t received = 0;
    return receiveAtLeast(data, size, size, deadline, received);
}

void TcpTransport::takeSocket(SocketDescriptor socket) noexcept {
    static std::atomic<uint64_t> sockets{0};
    socket_ = std::move(socket);
    socketNumber_ = ++sockets;
    // Bytes already queued (an adopted socket's) are reported by the first wait.
    drained_ = true;
    makeInbox();
}

// Once per transport, before its first transfer; without it, receives go straight into
// the caller's bytes.
void TcpTransport::makeInbox() noexcept {
    if (!inbox_) inbox_.reset(new (std::nothrow) uint8_t[inboxSize]);
}

size_t TcpTransport::takeBuffered(uint8_t* data, size_t room) noexcept {
    const size_t n = std::min(inTail_ - inHead_, room);
    std::memcpy(data, inbox_.get() + inHead_, n);
    inHead_ += n;
    if (inHead_ == inTail_) inHead_ = inTail_ = 0;
    return n;
}

ssize_t TcpTransport::receiveOnce(uint8_t* data, size_t room, int flags) noexcept {
    const bool direct = room >= inboxSize || !inbox_ || data == inbox_.get();
    const size_t asked = direct ? room : inboxSize;
    const ssize_t n = recv(socket_.get(), direct ? data : inbox_.get(), asked, flags);
    drained_ = n < 0 || static_cast<size_t>(n) < asked;
    if (n <= 0) return n;
    noteReceived();
    awaiting_ = false;
    if (direct) return n;
    inTail_ = static_cast<size_t>(n);
    return static_cast<ssize_t>(takeBuffered(data, room));
}

TransportResult TcpTransport::receiveAtLeast(uint8_t* data, size_t least, size_t room,
                                             Deadline deadline, size_t& received) noexcept {
    received = 0;
    if (!isOpen()) return TransportResult::NotOpen;
    while (received < least) {
        if (inHead_ < inTail_) {
            received += takeBuffered(data + received, room - received);
            continue;
        }
        if (!FiberLoop::inLoop()) {
            ssize_t taken = 0;
            const TransportResult result =
                receiveBlocking(data + received, room - received, deadline, taken);
            if (result != TransportResult::Ok) return result;
            received += static_cast<size_t>(taken);
            continue;
        }
        // Right after a request nothing can be there yet: the wait comes first.
        if (awaiting_ && drained_) {
            const TransportResult ready = waitFor(POLLIN, deadline);
            if (ready != TransportResult::Ok) return ready;
            awaiting_ = false;
        }
        const ssize_t n = receiveOnce(data + received, room - received, MSG_DONTWAIT);
        if (n > 0) {
            received += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return TransportResult::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fromErrno(errno);
        const TransportResult ready = waitFor(POLLIN, deadline);
        if (ready != TransportResult::Ok) return ready;
    }
    return TransportResult::Ok;
}

const char* TcpTransport::lostText() noexcept {
    return "connection lost: the controller stopped acknowledging (TCP timed out)";
}

std::string TcpTransport::describe(TransportResult result) const {
    switch (result) {
        case TransportResult::Ok:
            return "no error";
        case TransportResult::BadAddress:
            return "no IPv4 address for the host";
        case TransportResult::Refused:
            return "connection refused";
        case TransportResult::Unreachable:
            return "no route to host";
        case TransportResult::TimedOut:
            return "timed out";
        case TransportResult::Lost:
            return lostText();
        case TransportResult::Closed:
            return "connection closed by the controller";
        case TransportResult::Reset:
            return "connection reset by the controller";
        case TransportResult::NotOpen:
            return "not connected";
        case TransportResult::SystemError:
            break;
    }
    // strerror() may share its buffer between threads; the GNU strerror_r returns the
    // text, in the buffer or a static one.
    char text[128];
    return strerror_r(lastErrno_, text, sizeof text);
}

}  // namespace Vexlor
