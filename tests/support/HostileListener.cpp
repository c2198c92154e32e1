/*
 * Runs a test's serving function on real TCP connections, one thread for each. start() launches
 * the accept thread, which records every descriptor in open_ and its thread in threads_. Waits are
 * cut into polls of sliceMs_, so stopping_ and the end of life are noticed without traffic. stop()
 * ends accepting first, then wakes and joins the serving threads.
 */
#include "HostileListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vexlor_test {

namespace {

constexpr int LIFETIME_S = 100;

std::chrono::steady_clock::time_point endOfLife() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(LIFETIME_S);
}

}  // namespace

HostileListener::~HostileListener() { stop(); }

bool HostileListener::start(const std::string& address, int port, Serve serve) {
    // Stored before the accept thread exists, because serving threads call it without a lock.
    serve_ = std::move(serve);
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        listen(listenFd_, 16) < 0) {
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void HostileListener::stop() {
    stopping_ = true;
    // Once the accept thread is gone no connection or thread can be added, so the shutdown below
    // reaches every open descriptor and threads_ can be walked without the lock.
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        // Wakes connection threads that wait on their peer.
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    // Joined with the mutex released: each serving thread needs it in serveAndClose() to finish.
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
}

void HostileListener::acceptLoop() {
    const auto end = endOfLife();
    while (!stopping_ && std::chrono::steady_clock::now() < end) {
        pollfd entry = {listenFd_, POLLIN, 0};
        // A timeout or an error goes back to the loop condition, which is where stopping is seen.
        if (poll(&entry, 1, sliceMs_) <= 0) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Every send of a behaviour leaves as a segment of its own.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        open_.insert(fd);
        threads_.emplace_back([this, fd] { serveAndClose(fd); });
    }
}

void HostileListener::serveAndClose(int fd) {
    serve_(fd);
    {
        // Erased and closed under one lock, so stop() cannot shut down a number the system has
        // already given to another descriptor.
        std::lock_guard<std::mutex> lock(mutex_);
        open_.erase(fd);
        close(fd);
    }
    // Counted after the close, so a test that sees the count knows the descriptor is gone.
    ++closed_;
}

bool HostileListener::readExactly(int fd, uint8_t* data, size_t size) const {
    const auto end = endOfLife();
    size_t got = 0;
    while (got < size) {
        if (stopping_ || std::chrono::steady_clock::now() > end) return false;
        pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, sliceMs_) <= 0) continue;
        const ssize_t n = recv(fd, data + got, size - got, 0);
        // 0 means the peer closed or stop() shut the socket down; bytes already read stay in data.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace vexlor_test
