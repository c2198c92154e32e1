#ifndef VEXLOR_TESTS_SERVE_HTTPCLIENT_H
#define VEXLOR_TESTS_SERVE_HTTPCLIENT_H

#include <cstdint>
#include <string>

namespace serve_test {

struct HttpReply {
    int status = 0;  // 0 when no reply came
    std::string headers;
    std::string body;

    // The value of a header (case as sent), empty when absent.
    std::string header(const std::string& name) const;
};

// One HTTP/1.0 request to 127.0.0.1:port, the reply read to its end (bounded).
HttpReply httpRequest(uint16_t port, const std::string& method, const std::string& path);
inline HttpReply httpGet(uint16_t port, const std::string& path) {
    return httpRequest(port, "GET", path);
}

// A connected socket to 127.0.0.1:port, closed with the object: a client that sends
// what it likes and reads nothing.
class StalledClient {
public:
    StalledClient(uint16_t port, const std::string& bytes);
    ~StalledClient();
    StalledClient(const StalledClient&) = delete;
    StalledClient& operator=(const StalledClient&) = delete;
    bool connected() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace serve_test

#endif
