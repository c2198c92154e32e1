/*
 * Sends small HTTP/1.0 requests to a local port and splits up what comes back. httpRequest()
 * connects, sends, reads until the server closes and only then parses, so the close marks the end
 * of the reply and no length is needed. StalledClient uses the same connect and send steps but
 * keeps its socket open.
 */
#include "HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace serve_test {

namespace {

int connectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL turns a closed connection into an error result; without it SIGPIPE would
        // end the test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Returns what has arrived by the close, an error or the 10 s deadline, even if incomplete.
std::string readToEnd(int fd) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string text;
    char buffer[16384];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace

std::string HttpReply::header(const std::string& name) const {
    // The leading line break lets a name match only at the start of a line, so "Length" does not
    // hit "Content-Length".
    const std::string key = "\r\n" + name + ": ";
    const size_t at = ("\r\n" + headers).find(key);
    if (at == std::string::npos) return "";
    // `at` counts in a string two characters longer than `headers`, hence the - 2.
    const size_t start = at + key.size() - 2;
    return headers.substr(start, headers.find("\r\n", start) - start);
}

HttpReply httpRequest(uint16_t port, const std::string& method, const std::string& path) {
    HttpReply reply;
    const int fd = connectTo(port);
    if (fd < 0) return reply;
    const bool sent = sendAll(
        fd, method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    const std::string text = sent ? readToEnd(fd) : "";
    close(fd);
    const size_t end = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return reply;
    // The status follows the nine characters of "HTTP/1.x ".
    reply.status = std::atoi(text.c_str() + 9);
    // The length keeps the last header's line end, which header() needs to find where a value
    // stops.
    reply.headers = text.substr(text.find("\r\n") + 2, end - text.find("\r\n"));
    reply.body = text.substr(end + 4);
    return reply;
}

StalledClient::StalledClient(uint16_t port, const std::string& bytes) : fd_(connectTo(port)) {
    if (fd_ >= 0) sendAll(fd_, bytes);
}

StalledClient::~StalledClient() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace serve_test
