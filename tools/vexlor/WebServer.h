#ifndef VEXLOR_TOOLS_VEXLOR_WEBSERVER_H
#define VEXLOR_TOOLS_VEXLOR_WEBSERVER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "HeaderDeadline.h"

struct MHD_Daemon;

namespace VexlorCli {

// An HTTP server on libmicrohttpd, answering GET and HEAD from one handler in the
// server's own thread; other methods get 405, a request with conflicting Content-Length
// headers 400. Slow and many clients cannot hold it: a connection has one deadline for
// the headers of each request, a client address a share of the connections. It owns the
// daemon and stops it in its destructor.
class WebServer {
public:
    struct Reply {
        unsigned status;
        std::string contentType;
        std::string body;
        // A body shared with other replies, served from where it is (body is then
        // unused).
        std::shared_ptr<const std::string> shared = nullptr;
    };
    // Called with the path of the request, without its query.
    using Handler = std::function<Reply(const std::string& path)>;

    // For the viewers and scrapers of one plant, with room for a browser's parallel
    // connections each.
    struct Limits {
        unsigned connections = 1024;
        unsigned perAddress = 32;
        std::chrono::milliseconds headers{10000};
        unsigned idleSeconds = 15;
    };

    // Listens on the IPv4 address (dotted) and port (0: a free one); raises
    // UNEXPECTED_ERROR with the system's reason when it cannot.
    WebServer(const std::string& address, uint16_t port, Handler handler, Limits limits);
    WebServer(const std::string& address, uint16_t port, Handler handler)
        : WebServer(address, port, std::move(handler), Limits{}) {}
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // The port listened on.
    uint16_t port() const noexcept { return port_; }

    // The reply to one request; a failing handler gives 500.
    Reply respond(const char* method, const char* path) const;

    HeaderDeadline& headerDeadline() noexcept { return deadline_; }

private:
    Handler handler_;
    HeaderDeadline deadline_;  // outlives the daemon, which reports to it
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
};

}  // namespace VexlorCli

#endif
