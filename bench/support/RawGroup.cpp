#include "RawGroup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vexlor/protocol/s7/s7_pdu.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vexlor_bench {

namespace {

// Limits one receive while opening and one epoll_wait in exchange(), not an exchange as a whole:
// each event that arrives starts the wait anew.
constexpr int WAIT_MS = 2000;
constexpr size_t MBAP_SIZE = 6;  // transaction, protocol, length; the length counts the rest

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Sends all of `frame` and reads one whole TPKT frame back, blocking (the opening only).
bool exchangeFrame(int fd, const uint8_t* frame, size_t length, uint8_t* reply, size_t room) {
    if (send(fd, frame, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) return false;
    size_t need = Vexlor::S7_TPKT_SIZE;
    for (size_t got = 0; got < need;) {
        // Asks for no more than is still needed, so bytes behind the frame stay in the socket for
        // the next read. A timeout, an error and a closed connection all end the opening here.
        const ssize_t n = recv(fd, reply + got, need - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
        // Runs once the header is complete and before any of the body is read, so a frame larger
        // than the reply buffer is refused before it can overrun it.
        if (got == Vexlor::S7_TPKT_SIZE &&
            (Vexlor::s7_check_tpkt(reply, need) != Vexlor::S7_OK || need > room))
            return false;
    }
    return true;
}

}  // namespace

// A failed epoll_create1 leaves a negative descriptor, which add() reports, as a constructor has
// no error text to return.
RawGroup::RawGroup(Framing framing, std::vector<uint8_t> request)
    : framing_(framing), request_(std::move(request)), epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

RawGroup::~RawGroup() {
    for (const Link& link : links_) close(link.fd);
    if (epoll_ >= 0) close(epoll_);
}

std::vector<uint8_t> RawGroup::s7ReadRequest(uint16_t db, uint16_t count) {
    std::vector<uint8_t> frame(Vexlor::S7_ISO_HEADER_SIZE + Vexlor::S7_READ_REQUEST_SIZE);
    // The PDU is built first, behind the space left for the ISO header, because that header needs
    // the PDU's length.
    const size_t pdu =
        Vexlor::s7_build_read(frame.data() + Vexlor::S7_ISO_HEADER_SIZE, 1, db, 0, count);
    Vexlor::s7_put_iso_header(frame.data(), pdu);
    return frame;
}

std::vector<uint8_t> RawGroup::modbusReadRequest(uint16_t first, uint16_t count) {
    // Transaction 1, protocol 0, then length 6 for the bytes that follow: unit 1, function 3 (read
    // holding registers), first register and count. Both numbers go high byte first, so first =
    // 258 becomes 1, 2.
    return {0,
            1,
            0,
            0,
            0,
            6,
            1,
            3,
            static_cast<uint8_t>(first >> 8),
            static_cast<uint8_t>(first),
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count)};
}

std::string RawGroup::add(const std::string& address, uint16_t port) {
    return add(address, port, framing_, request_);
}

std::string RawGroup::add(const std::string& address, uint16_t port, Framing framing,
                          std::vector<uint8_t> request) {
    if (epoll_ < 0) return failure("epoll_create1");
    Link link;
    link.framing = framing;
    link.request = std::move(request);
    link.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (link.fd < 0) return failure("socket");
    const int on = 1;
    setsockopt(link.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The opening blocks, but never for long.
    const timeval wait{WAIT_MS / 1000, 0};
    setsockopt(link.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    std::string error;
    if (connect(link.fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
        error = failure(("connect to " + address).c_str());
    else if (framing == Framing::Tpkt)
        error = openS7(link.fd);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = links_.size();
    if (error.empty() && fcntl(link.fd, F_SETFL, O_NONBLOCK) != 0) error = failure("fcntl");
    if (error.empty() && epoll_ctl(epoll_, EPOLL_CTL_ADD, link.fd, &event) != 0)
        error = failure("epoll_ctl");
    if (!error.empty()) {
        close(link.fd);
        return error;
    }
    links_.push_back(std::move(link));
    events_.resize(links_.size());
    return std::string();
}

std::string RawGroup::openS7(int fd) const {
    uint8_t frame[Vexlor::S7_ISO_HEADER_SIZE + Vexlor::S7_SETUP_REQUEST_SIZE];
    uint8_t reply[256];
    const size_t connectLength = Vexlor::s7_build_connect_request(frame, 0, 2);
    if (!exchangeFrame(fd, frame, connectLength, reply, sizeof reply)) return "no ISO connection";
    // The TPKT length counts its own 4-byte header: bytes 0 and 22 leave 18 for the confirm.
    const size_t confirm = (static_cast<size_t>(reply[2]) << 8 | reply[3]) - Vexlor::S7_TPKT_SIZE;
    if (Vexlor::s7_check_connect_confirm(reply + Vexlor::S7_TPKT_SIZE, confirm) != Vexlor::S7_OK)
        return "no connection confirm";
    const size_t setup = Vexlor::s7_build_setup(frame + Vexlor::S7_ISO_HEADER_SIZE, 1, 8, 960);
    Vexlor::s7_put_iso_header(frame, setup);
    if (!exchangeFrame(fd, frame, Vexlor::S7_ISO_HEADER_SIZE + setup, reply, sizeof reply))
        return "no setup communication";
    return std::string();
}

size_t RawGroup::headerSize(Framing framing) noexcept {
    return framing == Framing::Tpkt ? Vexlor::S7_TPKT_SIZE : MBAP_SIZE;
}

size_t RawGroup::frameSize(Framing framing, const uint8_t* header) noexcept {
    const bool tpkt = framing == Framing::Tpkt;
    const size_t length = static_cast<size_t>(header[tpkt ? 2 : 4]) << 8 | header[tpkt ? 3 : 5];
    return tpkt ? length : MBAP_SIZE + length;
}

bool RawGroup::take(Link& link) const {
    // One link has one reply in flight: whatever arrives belongs to it.
    const ssize_t n = recv(link.fd, link.reply + link.got, sizeof link.reply - link.got, 0);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    link.got += static_cast<size_t>(n);
    if (link.got < headerSize(link.framing)) return true;
    const size_t whole = frameSize(link.framing, link.reply);
    if (whole > sizeof link.reply || whole < headerSize(link.framing)) return false;
    link.done = link.got >= whole;
    return true;
}

bool RawGroup::exchange(size_t count) {
    count = std::min(count, links_.size());
    for (size_t k = 0; k < count; ++k) {
        Link& link = links_[k];
        link.got = 0;
        link.done = false;
        const ssize_t length = static_cast<ssize_t>(link.request.size());
        if (send(link.fd, link.request.data(), link.request.size(), MSG_NOSIGNAL) != length)
            return false;
    }
    for (size_t pending = count; pending > 0;) {
        const int ready =
            epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()), WAIT_MS);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        for (int i = 0; i < ready; ++i) {
            Link& link = links_[events_[static_cast<size_t>(i)].data.u64];
            if (link.done) continue;
            if (!take(link)) return false;
            if (link.done) --pending;
        }
    }
    return true;
}

}  // namespace vexlor_bench
