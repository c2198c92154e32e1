/*
 * Runs an HTTP server on libmicrohttpd and passes GET and HEAD requests to a handler. The daemon's
 * own thread calls the free functions here, which get the WebServer as their context pointer. A
 * request is announced, its body is discarded, and then respond builds the reply that queue hands
 * to the daemon. Alongside, connection and completion notices keep the HeaderDeadline informed
 * about each connection.
 */
#include "WebServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <vexlor/vexlor.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace VexlorCli {

namespace {

// A shared body stays alive, uncopied, until the daemon has sent it.
void releaseShared(void* body) { delete static_cast<std::shared_ptr<const std::string>*>(body); }

// A plain body is copied by the daemon, since the Reply may be gone before the bytes are sent. For
// a shared one, a heap-allocated shared_ptr holds the text until the daemon calls releaseShared;
// if no response was created that call will not come, so the pointer is deleted here.
MHD_Response* bodyOf(const WebServer::Reply& reply) {
    if (!reply.shared)
        return MHD_create_response_from_buffer(
            reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    auto* keep = new std::shared_ptr<const std::string>(reply.shared);
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*keep)->size(), const_cast<char*>((*keep)->data()), &releaseShared, keep);
    if (response == nullptr) delete keep;
    return response;
}

MHD_Response* responseOf(const WebServer::Reply& reply) {
    MHD_Response* response = bodyOf(reply);
    if (response == nullptr) return nullptr;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    // The page runs its own files only: no inline script, nothing from elsewhere.
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'self'; frame-ancestors 'none'");
    return response;
}

// Every Content-Length header of the request, to find two that disagree.
MHD_Result collectLength(void* lengths, MHD_ValueKind, const char* key, const char* value) {
    if (key != nullptr && strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0)
        static_cast<std::vector<std::string>*>(lengths)->push_back(value != nullptr ? value : "");
    // MHD_YES asks for the next header; MHD_NO would end the walk early.
    return MHD_YES;
}

// Values are compared as text, so "5" and "05" conflict, while repeated equal values pass. Without
// such a header the loop does not run and front() is not reached.
bool conflictingLengths(MHD_Connection* connection) {
    std::vector<std::string> lengths;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectLength, &lengths);
    for (const std::string& length : lengths)
        if (length != lengths.front()) return true;
    return false;
}

MHD_Result queue(MHD_Connection* connection, const WebServer::Reply& reply) {
    MHD_Response* response = responseOf(reply);
    // MHD_NO makes the daemon close the connection without a reply.
    if (response == nullptr) return MHD_NO;
    if (reply.status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, "Allow", "GET, HEAD");
    // A request framed two ways leaves the stream in no known state: it is the last.
    if (reply.status == MHD_HTTP_BAD_REQUEST)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
    // Drops only this function's reference; a queued response stays alive in the daemon until it
    // is sent.
    MHD_destroy_response(response);
    return queued;
}

// The daemon calls this several times for one request. The state pointer is null on the first call
// only, because it is then set to a non-null mark that is not otherwise used.
MHD_Result answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, size_t* uploadSize, void** state) {
    auto* server = static_cast<WebServer*>(self);
    // The first call announces the request, its headers all read; a body, if any, is
    // dropped. Conflicting lengths are refused before the handler sees anything.
    if (*state == nullptr) {
        *state = self;
        server->headerDeadline().headersArrived(connection);
        if (conflictingLengths(connection))
            return queue(connection, {MHD_HTTP_BAD_REQUEST, "text/plain; charset=utf-8",
                                      "conflicting Content-Length headers\n"});
        return MHD_YES;
    }
    // Setting the size to zero tells the daemon that the whole chunk was consumed. The reply waits
    // for the call that brings no more data, so a POST is read to its end before it gets its 405.
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    return queue(connection, server->respond(method, url));
}

// Ties the deadline to the connection's socket from start to close. If the descriptor cannot be
// obtained, the connection is not registered.
void notifyConnection(void* self, MHD_Connection* connection, void**,
                      MHD_ConnectionNotificationCode code) {
    HeaderDeadline& deadline = static_cast<WebServer*>(self)->headerDeadline();
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        deadline.closed(connection);
        return;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) deadline.opened(connection, info->connect_fd);
}

// Runs at the end of each request, not of the connection, which may stay open for another one.
void requestCompleted(void* self, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    static_cast<WebServer*>(self)->headerDeadline().requestDone(connection);
}

}  // namespace

// The daemon's thread can call back before this constructor returns, so the handler and the
// deadline are set in the initialiser list, ahead of the start. A single thread serves the
// connections: handler calls do not overlap, and a slow one delays the others.
WebServer::WebServer(const std::string& address, uint16_t port, Handler handler, Limits limits)
    : handler_(std::move(handler)), deadline_(limits.headers) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        throw Vexlor::VexlorException(VEXLOR_HERE, Vexlor::UNEXPECTED_ERROR,
                                      "not an IPv4 address to listen on: " + address);
    // Poll rather than select: no limit on descriptor numbers.
    errno = 0;
    daemon_ = MHD_start_daemon(
        MHD_USE_POLL_INTERNAL_THREAD, port, nullptr, nullptr, &answer, this, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&where), MHD_OPTION_CONNECTION_LIMIT, limits.connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.perAddress, MHD_OPTION_CONNECTION_TIMEOUT,
        limits.idleSeconds, MHD_OPTION_NOTIFY_CONNECTION, &notifyConnection, this,
        MHD_OPTION_NOTIFY_COMPLETED, &requestCompleted, this, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        // Saved first, because building the message may change errno. Zero means that the library
        // gave no system reason.
        const int error = errno;
        throw Vexlor::VexlorException(
            VEXLOR_HERE,
            "cannot listen on " + address + ":" + std::to_string(port) +
                (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    }
    // With port 0 the system chooses a free port, and only the daemon can tell which.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info != nullptr ? info->port : port;
}

// Stopping waits for the daemon's thread, so the callbacks end while the handler and the deadline
// still exist.
WebServer::~WebServer() {
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

// HEAD takes the same path as GET, and the daemon leaves out the body. Exceptions derived from
// std::exception become a 500 here, since they must not unwind through the C library that called.
WebServer::Reply WebServer::respond(const char* method, const char* path) const {
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return {405, "text/plain; charset=utf-8", "only GET and HEAD\n"};
    try {
        return handler_(path);
    } catch (const std::exception& e) {
        return {500, "text/plain; charset=utf-8", std::string(e.what()) + "\n"};
    }
}

}  // namespace VexlorCli
