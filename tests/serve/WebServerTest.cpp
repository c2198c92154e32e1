// The web server of vexlor serve against hostile clients: a slowloris that trickles
// its headers, a flood of connections that never send a byte, and a request framed two
// ways. A probe from another address is served within a second throughout.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "WebServer.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using VexlorCli::WebServer;

// A socket from `source` to 127.0.0.1:port; -1 when the server did not take it.
int connectFrom(const char* source, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendText(int fd, const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// What the server sent until it closed or `ms` passed.
std::string replyOf(int fd, int ms) {
    std::string reply;
    const Clock::time_point end = Clock::now() + milliseconds(ms);
    char buffer[4096];
    while (Clock::now() < end) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 20) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    return reply;
}

// Whether the server closed the connection within `ms`.
bool closedWithin(int fd, int ms) {
    const Clock::time_point end = Clock::now() + milliseconds(ms);
    char byte;
    while (Clock::now() < end) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 20) <= 0) continue;
        const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
    return false;
}

class WebServerTest : public testing::Test {
protected:
    void SetUp() override {
        WebServer::Limits limits;
        limits.connections = 256;
        limits.perAddress = 16;
        limits.headers = milliseconds(500);
        server_ = std::make_unique<WebServer>(
            "127.0.0.1", 0,
            [](const std::string& path) {
                return WebServer::Reply{200, "text/plain", "seen " + path + "\n"};
            },
            limits);
    }
    void TearDown() override {
        for (int fd : sockets_) close(fd);
    }
    int open(const char* source) {
        const int fd = connectFrom(source, server_->port());
        if (fd >= 0) sockets_.push_back(fd);
        return fd;
    }
    // A GET from `source`, its reply, and how long it took.
    std::string probe(const char* source, long long& ms) {
        const Clock::time_point start = Clock::now();
        const int fd = open(source);
        if (fd < 0) return "";
        sendText(fd, "GET /probe HTTP/1.0\r\nHost: x\r\n\r\n");
        const std::string reply = replyOf(fd, 3000);
        ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
        return reply;
    }

    std::unique_ptr<WebServer> server_;
    std::vector<int> sockets_;
};

TEST_F(WebServerTest, SlowAndManyClientsLeaveOthersServed) {
    std::vector<int> slow;
    for (int k = 0; k < 16; ++k) slow.push_back(open("127.0.0.2"));
    std::vector<int> flood;
    for (int k = 0; k < 200; ++k) flood.push_back(open("127.0.0.3"));
    std::atomic<bool> stop{false};
    // A byte of header every 100 ms renews no deadline.
    std::thread trickle([&] {
        for (int k = 0; !stop && k < 30; ++k) {
            for (int fd : slow) sendText(fd, k == 0 ? "GET / HTTP/1.1\r\n" : "X");
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    for (int round = 0; round < 3; ++round) {
        long long ms = 0;
        const std::string reply = probe("127.0.0.4", ms);
        EXPECT_NE(reply.find("200 OK"), std::string::npos) << "round " << round << ": " << reply;
        EXPECT_NE(reply.find("seen /probe"), std::string::npos);
        EXPECT_LT(ms, 1000) << "round " << round;
        std::this_thread::sleep_for(milliseconds(300));
    }
    // Past the header deadline the trickling connections are closed.
    for (int fd : slow) {
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(closedWithin(fd, 2000));
    }
    stop = true;
    trickle.join();
    // One address holds its share of the connections, not more.
    int accepted = 0;
    for (int fd : flood)
        if (fd >= 0 && !closedWithin(fd, 50)) ++accepted;
    EXPECT_LE(accepted, 16);
}

TEST_F(WebServerTest, ConflictingContentLengthsAreRefused) {
    const int fd = open("127.0.0.5");
    ASSERT_GE(fd, 0);
    sendText(fd,
             "GET /x HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\nhello");
    const std::string reply = replyOf(fd, 2000);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;
    EXPECT_EQ(reply.find("seen /x"), std::string::npos) << reply;
    long long ms = 0;
    EXPECT_NE(probe("127.0.0.5", ms).find("seen /probe"), std::string::npos);
}

}  // namespace
