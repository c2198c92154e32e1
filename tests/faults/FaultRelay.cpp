/*
 * Relays TCP connections through one thread that polls a wake pipe, the listening socket and both
 * ends of every carried pair. Test threads never touch the sockets while it runs: they set request
 * fields under the mutex, write a byte to the pipe and wait until the thread reports their ticket
 * as served. Data from the server side also counts down whichever drop is armed, and reaching zero
 * closes all pairs and the listener. The listener is opened again only by a resume request.
 */
#include "FaultRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace vexlor_test {

namespace {

constexpr int LIFETIME_S = 100;

sockaddr_in addressOf(const std::string& address, int port) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    return addr;
}

int listenOn(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in addr = addressOf(address, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 16) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void noDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A close with a zero linger time sends a reset in place of the orderly end.
void resetAndClose(int fd) {
    const struct linger abortive = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(fd);
}

}  // namespace

FaultRelay::~FaultRelay() { stop(); }

bool FaultRelay::start(const std::string& address, const std::string& upstream, int port) {
    address_ = address;
    upstream_ = upstream;
    port_ = port;
    int wake[2];
    // Non-blocking, so that draining the pipe ends once it is empty instead of stalling the relay
    // thread.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    listenFd_ = listenOn(address, port);
    if (listenFd_ < 0) {
        stop();
        return false;
    }
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

// Sets the flag before waking the thread, so the loop sees it on its next check, and joins before
// touching the pairs, which belong to that thread. Also cleans up after a failed start, and a
// repeated call finds every descriptor at -1.
void FaultRelay::stop() {
    stopping_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    closePairs(false);
    for (int* fd : {&listenFd_, &wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void FaultRelay::resetAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    resetAsked_ = true;
    command(lock);
}

void FaultRelay::dropAfterReplies(int replies) {
    std::unique_lock<std::mutex> lock(mutex_);
    dropAsked_ = replies;
    command(lock);
}

void FaultRelay::dropAfterBytes(size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    dropBytesAsked_ = bytes;
    command(lock);
}

void FaultRelay::resume() {
    std::unique_lock<std::mutex> lock(mutex_);
    resumeAsked_ = true;
    command(lock);
}

// The caller holds the lock while it sets its request and takes a ticket; the wait releases it so
// that the relay thread can serve. One round may complete several tickets, hence the comparison
// with >=. After 5 s it returns even if unserved.
void FaultRelay::command(std::unique_lock<std::mutex>& lock) {
    const int ticket = ++asked_;
    wake();
    served_.wait_for(lock, std::chrono::seconds(5), [&] { return done_ >= ticket; });
}

void FaultRelay::wake() const {
    const char byte = 1;
    if (wakeWrite_ >= 0) (void)!write(wakeWrite_, &byte, 1);
}

void FaultRelay::run() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(LIFETIME_S);
    std::vector<pollfd> polled;
    while (!stopping_ && std::chrono::steady_clock::now() < end) {
        polled.assign({{wakeRead_, POLLIN, 0}, {listenFd_, POLLIN, 0}});
        for (const Pair& pair : pairs_) {
            polled.push_back({pair.client, POLLIN, 0});
            polled.push_back({pair.server, POLLIN, 0});
        }
        // A closed listener (fd -1) is left out by poll().
        if (poll(polled.data(), polled.size(), 1000) <= 0) continue;
        if (polled[0].revents != 0) {
            serveCommands();
            // A reset empties the pairs, so the poll results would no longer match them; the next
            // turn polls afresh.
            continue;  // the pairs may have changed
        }
        // Backwards, so that dropping a pair keeps the indexes of those still to serve.
        for (size_t i = pairs_.size(); i-- > 0;) {
            const Pair pair = pairs_[i];
            // Entries 0 and 1 are the pipe and the listener, so pair 1 has its client at 4 and its
            // server at 5.
            const bool fromClient = polled[2 + 2 * i].revents != 0;
            const bool fromServer = polled[3 + 2 * i].revents != 0;
            // Never reads past an armed byte count, which keeps the subtraction below from
            // wrapping: with 5000 left, at most 4096 and then 904 bytes pass, ending exactly at 0.
            const size_t limit = bytesLeft_ > 0 ? std::min<size_t>(bytesLeft_, 4096) : 4096;
            // The 1 stands for a silent server, since 0 would mean that it has ended.
            const size_t carried = fromServer ? carry(pair.server, pair.client, limit) : 1;
            if ((fromClient && carry(pair.client, pair.server) == 0) || carried == 0) {
                close(pair.client);
                close(pair.server);
                pairs_.erase(pairs_.begin() + static_cast<ptrdiff_t>(i));
                continue;
            }
            const bool bytesDone = fromServer && bytesLeft_ > 0 && (bytesLeft_ -= carried) == 0;
            if (bytesDone || (fromServer && repliesLeft_ > 0 && --repliesLeft_ == 0)) {
                repliesLeft_ = -1;
                closePairs(false);
                close(listenFd_);
                listenFd_ = -1;
                break;
            }
        }
        // Accepting comes last because a new pair has no entry in this turn's poll results; a drop
        // just above may have closed the listener.
        if (listenFd_ >= 0 && polled[1].revents != 0) accept();
    }
}

void FaultRelay::serveCommands() {
    char drain[64];
    while (read(wakeRead_, drain, sizeof drain) > 0) {
    }
    // Draining came first, so a byte written since then merely causes one more round and no
    // request is lost.
    std::lock_guard<std::mutex> lock(mutex_);
    if (resetAsked_) closePairs(true);
    if (dropAsked_ >= 0) repliesLeft_ = dropAsked_;
    if (dropBytesAsked_ > 0) bytesLeft_ = dropBytesAsked_;
    dropBytesAsked_ = 0;
    if (resumeAsked_ && listenFd_ < 0) listenFd_ = listenOn(address_, port_);
    resetAsked_ = resumeAsked_ = false;
    dropAsked_ = -1;
    done_ = asked_;
    served_.notify_all();
}

void FaultRelay::accept() {
    const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = addressOf(upstream_, port_);
    if (connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
        close(server);
        // The client's connection is already established by now, so a reset is the nearest thing
        // to a refusal.
        resetAndClose(client);
        return;
    }
    noDelay(client);
    noDelay(server);
    pairs_.push_back({client, server});
}

size_t FaultRelay::carry(int from, int to, size_t limit) {
    char buffer[4096];
    const ssize_t got = recv(from, buffer, std::min(limit, sizeof buffer), 0);
    if (got <= 0) return 0;
    ssize_t sent = 0;
    // A send may take only part of the data, so it repeats until everything read has been passed
    // on.
    while (sent < got) {
        const ssize_t n = send(to, buffer + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
        if (n <= 0) return 0;
        sent += n;
    }
    return static_cast<size_t>(got);
}

void FaultRelay::closePairs(bool reset) {
    for (const Pair& pair : pairs_) {
        if (reset) {
            resetAndClose(pair.client);
        } else {
            close(pair.client);
        }
        close(pair.server);
    }
    pairs_.clear();
}

}  // namespace vexlor_test
