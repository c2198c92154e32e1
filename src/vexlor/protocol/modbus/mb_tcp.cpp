#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vexlor/interface/utility/FiberLoop.h>
#include <vexlor/protocol/modbus/mb_tcp.h>
#include <vexlor/protocol/modbus/sin_util.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace Vexlor::Protocol {

// A node's type lives in the family field of its address, so that a client node's
// address is ready for connect() as it stands.
enum node_type_t : sa_family_t {
    NODE_FREE = 11,
    NODE_CLIENT = AF_INET,
    NODE_LISTENING = 3,
    NODE_ACCEPTED = 9,
};
static_assert(AF_INET == 2, "a client node's type is its address family");

struct nd_entry_t {
    int fd;
    struct sockaddr_in addr;
    int close_on_silence;
    struct timespec connect_timeout;
};

// The table grows by whole chunks, so an entry never moves once made: growing while
// another thread works on a node leaves that node where it was. No fd sets: the sockets
// to wait on are gathered from the nodes for each poll().
static constexpr int NODES_PER_CHUNK = 64;

struct nd_table_t {
    std::vector<std::unique_ptr<nd_entry_t[]>> chunks;
    int node_count;
    int free_node_count;

    nd_entry_t& at(int nd) { return chunks[nd / NODES_PER_CHUNK][nd % NODES_PER_CHUNK]; }
};

static constexpr int CONNECT_TIMEOUT_S = 2;
static constexpr int SEND_TIMEOUT_S = 2;
static constexpr int LISTEN_BACKLOG = 5;

// One lock for the table, its nodes and the transaction counter, shared by every channel
// of the process. It is never held across a blocking call.
static std::mutex table_mutex_;
static std::unique_ptr<nd_table_t> nd_table_;
static int node_limit_ = 0;  // nodes taken at once; 0: the descriptor limit alone
static uint16_t transaction_counter_ = 0;

using table_lock = std::lock_guard<std::mutex>;

// ---------------------------------------------------------------- node table (locked)

static bool valid_node_locked(int nd) {
    return nd_table_ != nullptr && nd >= 0 && nd < nd_table_->node_count;
}

static void clear_node(nd_entry_t& entry) {
    std::memset(&entry.addr, 0, sizeof entry.addr);
    entry.addr.sin_family = NODE_FREE;
    entry.fd = -1;
    entry.close_on_silence = 0;
    entry.connect_timeout = {CONNECT_TIMEOUT_S, 0};
}

// Adds the nodes up to the end of a chunk, a new chunk when the last one is full.
static bool grow_locked(nd_table_t& table) {
    const int used = table.node_count % NODES_PER_CHUNK;
    if (used == 0) {
        std::unique_ptr<nd_entry_t[]> chunk(new (std::nothrow) nd_entry_t[NODES_PER_CHUNK]);
        if (chunk == nullptr) return false;
        for (int i = 0; i < NODES_PER_CHUNK; ++i) clear_node(chunk[i]);
        try {
            table.chunks.push_back(std::move(chunk));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    const int added = NODES_PER_CHUNK - used;
    table.node_count += added;
    table.free_node_count += added;
    return true;
}

// Every taken node may hold a socket: more than the process's descriptors cannot be used.
static int descriptor_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) < 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(limit.rlim_cur);
}

static int node_limit_locked() {
    const int descriptors = descriptor_limit();
    return node_limit_ > 0 && node_limit_ < descriptors ? node_limit_ : descriptors;
}

// The first free node in index order, now counted as taken; the table grows when none is
// free. MODBUS_TABLE_FULL at the limit, -1 without a table or memory.
static int take_free_node_locked() {
    nd_table_t* table = nd_table_.get();
    if (table == nullptr) return -1;
    if (table->node_count - table->free_node_count >= node_limit_locked()) {
        return MODBUS_TABLE_FULL;
    }
    if (table->free_node_count <= 0 && !grow_locked(*table)) return -1;
    for (int i = 0; i < table->node_count; ++i) {
        if (table->at(i).addr.sin_family == NODE_FREE) {
            --table->free_node_count;
            return i;
        }
    }
    table->free_node_count = 0;
    return -1;
}

static void free_node_locked(nd_entry_t& entry) {
    clear_node(entry);
    ++nd_table_->free_node_count;
}

// Detaches a node's socket; the caller closes it once the lock is released.
static int detach_socket_locked(nd_entry_t& entry) {
    const int fd = entry.fd;
    entry.fd = -1;
    return fd;
}

static void close_socket(int fd) {
    if (fd < 0) return;
    shutdown(fd, SHUT_RDWR);
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    close(fd);
}

// ---------------------------------------------------------------- time and waiting

// Deadlines run on the monotonic clock, so a change of the time of day neither shortens
// nor stretches a wait. end_ns 0 with a bound means "do not wait".
struct deadline_t {
    bool unbounded;
    int64_t end_ns;
};

static int64_t monotonic_ns() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

static deadline_t deadline_after(const struct timespec* timeout) {
    if (timeout == nullptr) return {true, 0};
    if (timeout->tv_sec <= 0 && timeout->tv_nsec <= 0) return {false, 0};
    return {false,
            monotonic_ns() + static_cast<int64_t>(timeout->tv_sec) * 1000000000 + timeout->tv_nsec};
}

static int poll_timeout_ms(const deadline_t& end_time) {
    if (end_time.unbounded) return -1;
    const int64_t left = end_time.end_ns - monotonic_ns();
    if (left <= 0) return 0;
    const int64_t ms = (left + 999999) / 1000000;  // round up: never wake before the deadline
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// poll() rather than select(): select() cannot take a descriptor numbered FD_SETSIZE or
// more. An interrupted wait (EINTR) resumes with the time left. Returns the number of
// ready descriptors, or -1 on time-out (errno ETIMEDOUT) or error.
static int my_poll(struct pollfd* fds, nfds_t count, const deadline_t& end_time) {
    for (;;) {
        const int rc = poll(fds, count, poll_timeout_ms(end_time));
        if (rc > 0) return rc;
        if (rc == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (errno != EINTR) return -1;
    }
}

// Through the fiber loop's hook: inside a group transfer's loop the wait lets the other
// controllers' transfers run; elsewhere it is poll().
static int wait_for(int fd, short events, const deadline_t& end_time) {
    const Vexlor::FiberLoop::Deadline deadline =
        end_time.unbounded ? Vexlor::FiberLoop::Deadline::max()
                           : Vexlor::FiberLoop::Deadline(std::chrono::nanoseconds(end_time.end_ns));
    const int rc = Vexlor::FiberLoop::waitReady(fd, events, deadline);
    if (rc == 0) errno = ETIMEDOUT;
    return rc > 0 ? rc : -1;
}

// ---------------------------------------------------------------- receiving

// Reads at least count bytes into data before end_time, taking at most room bytes: a read
// beyond count shows a peer that sent more than it announced. Returns the bytes read, 0
// when the peer closed, -1 on time-out or error.
static int read_bytes(int fd, uint8_t* data, int count, int room, const deadline_t& end_time,
                      bool data_already_available) {
    int got = 0;
    bool ready = data_already_available;
    while (got < count) {
        if (!ready && wait_for(fd, POLLIN, end_time) < 0) return -1;
        const ssize_t n = recv(fd, data + got, static_cast<size_t>(room - got), MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<int>(n);
            ready = false;
        } else if (n == 0) {
            return 0;
        } else if (errno == EINTR) {
            ready = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            ready = false;
        } else {
            return -1;
        }
    }
    return got;
}

// Reads one frame: the header, then the bytes its length announces, over the header in
// buffer. `exact`: nothing may follow the frame. Returns the length, or -1.
static int read_frame(int fd, bool exact, uint8_t* buffer, uint16_t* transaction_id,
                      const deadline_t& end_time, bool data_already_available) {
    if (read_bytes(fd, buffer, MB_TCP_HEADER_LENGTH, MB_TCP_HEADER_LENGTH, end_time,
                   data_already_available) != MB_TCP_HEADER_LENGTH) {
        return -1;
    }
    const int protocol = buffer[2] << 8 | buffer[3];
    const int length = buffer[4] << 8 | buffer[5];
    // Rule: protocol id 0 (both bytes), and a length that holds unit id and function code
    // and fits the buffer, checked before a byte of the body is read.
    if (protocol != 0 || length < 2 || length > MB_TCP_MAX_DATA_LENGTH) return -1;
    *transaction_id = static_cast<uint16_t>(buffer[0] << 8 | buffer[1]);
    const int room = exact ? length + 1 : length;
    if (read_bytes(fd, buffer, length, room, end_time, true) != length) return -1;
    return length;
}

// Closes a node's socket after a failed read; an accepted node is freed as well.
static void drop_connection(int nd) {
    int fd = -1;
    {
        table_lock lock(table_mutex_);
        if (!valid_node_locked(nd)) return;
        nd_entry_t& entry = nd_table_->at(nd);
        fd = detach_socket_locked(entry);
        if (entry.addr.sin_family == NODE_ACCEPTED) free_node_locked(entry);
    }
    close_socket(fd);
}

// A client sends one request at a time and takes exactly one frame as its reply; an
// accepted connection may carry requests back to back.
static int read_node(int nd, int fd, sa_family_t type, uint8_t* buffer, uint16_t* transaction_id,
                     const deadline_t& end_time, bool data_already_available) {
    const int length = read_frame(fd, type == NODE_CLIENT, buffer, transaction_id, end_time,
                                  data_already_available);
    if (length >= 0) return length;
    drop_connection(nd);
    return -1;
}

// TCP_NODELAY and low-delay type of service; 0 or -1.
static int configure_socket(int socket_id) {
    const int on = 1;
    const int low_delay = IPTOS_LOWDELAY;
    if (setsockopt(socket_id, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) return -1;
    if (setsockopt(socket_id, IPPROTO_IP, IP_TOS, &low_delay, sizeof low_delay) < 0) return -1;
    return 0;
}

// ---------------------------------------------------------------- listening side

static void accept_on(int listen_fd) {
    struct sockaddr_in peer;
    socklen_t length = sizeof peer;
    const int fd =
        accept4(listen_fd, reinterpret_cast<struct sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) return;  // the client went away before we took it
    configure_socket(fd);
    {
        table_lock lock(table_mutex_);
        const int nd = take_free_node_locked();
        if (nd >= 0) {
            nd_entry_t& entry = nd_table_->at(nd);
            entry.addr = peer;
            entry.addr.sin_family = NODE_ACCEPTED;
            entry.fd = fd;
            entry.close_on_silence = 0;
            return;
        }
    }
    close_socket(fd);
}

struct poll_owner_t {
    int nd;
    sa_family_t type;
};

// Gathers the sockets to wait on: listening ones only while a node is free for the
// connection they would accept. Returns their number, or -1 without a table.
static int gather_poll_set(std::unique_ptr<struct pollfd[]>& fds,
                           std::unique_ptr<poll_owner_t[]>& owners) {
    table_lock lock(table_mutex_);
    if (nd_table_ == nullptr) return -1;
    const int count = nd_table_->node_count;
    fds.reset(new (std::nothrow) struct pollfd[count]);
    owners.reset(new (std::nothrow) poll_owner_t[count]);
    if (fds == nullptr || owners == nullptr) return -1;
    int used = 0;
    for (int i = 0; i < count; ++i) {
        const nd_entry_t& entry = nd_table_->at(i);
        const sa_family_t type = entry.addr.sin_family;
        if (entry.fd < 0 || type == NODE_FREE) continue;
        if (type == NODE_LISTENING && nd_table_->free_node_count <= 0) continue;
        fds[used] = {entry.fd, POLLIN, 0};
        owners[used] = {i, type};
        ++used;
    }
    return used;
}

// Waits on every node; accepts new connections, then reads the first node with data.
static int read_any(int* nd, uint8_t* buffer, uint16_t* transaction_id,
                    const deadline_t& end_time) {
    std::unique_ptr<struct pollfd[]> fds;
    std::unique_ptr<poll_owner_t[]> owners;
    for (;;) {
        const int count = gather_poll_set(fds, owners);
        if (count <= 0) return -1;
        if (my_poll(fds.get(), static_cast<nfds_t>(count), end_time) < 0) return -1;
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (owners[i].type == NODE_LISTENING) {
                accept_on(fds[i].fd);
                continue;
            }
            *nd = owners[i].nd;
            return read_node(owners[i].nd, fds[i].fd, owners[i].type, buffer, transaction_id,
                             end_time, true);
        }
    }
}

// ---------------------------------------------------------------- sending

// Skips `sent` bytes of the gathered buffers after a partial send.
static void advance(struct msghdr& message, size_t sent) {
    while (sent > 0 && message.msg_iovlen > 0) {
        struct iovec& first = message.msg_iov[0];
        const size_t step = sent < first.iov_len ? sent : first.iov_len;
        first.iov_base = static_cast<uint8_t*>(first.iov_base) + step;
        first.iov_len -= step;
        sent -= step;
        if (first.iov_len == 0) {
            ++message.msg_iov;
            --message.msg_iovlen;
        }
    }
}

// Header and data leave in one sendmsg, hence one segment with TCP_NODELAY. MSG_NOSIGNAL:
// a peer that has closed gives EPIPE rather than a SIGPIPE that ends the process. A partial
// send goes on with the rest; a full send buffer is waited for, 2 s at most.
static int send_frame(int fd, uint8_t* header, const uint8_t* data, size_t data_length) {
    struct iovec parts[2] = {{header, MB_TCP_HEADER_LENGTH},
                             {const_cast<uint8_t*>(data), data_length}};
    struct msghdr message;
    std::memset(&message, 0, sizeof message);
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    size_t left = MB_TCP_HEADER_LENGTH + data_length;
    bool waited = false;
    deadline_t end_time = {false, 0};
    while (left > 0) {
        const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            left -= static_cast<size_t>(n);
            advance(message, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
        if (!waited) {
            const struct timespec timeout = {SEND_TIMEOUT_S, 0};
            end_time = deadline_after(&timeout);
            waited = true;
        }
        if (wait_for(fd, POLLOUT, end_time) < 0) return -1;
    }
    return 0;
}

static int connect_within(int sockfd, const struct sockaddr* saptr, socklen_t salen,
                          const struct timespec* timeout);

static int open_client_socket(const struct sockaddr_in& addr, const struct timespec& timeout) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (configure_socket(fd) < 0 ||
        connect_within(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr, &timeout) <
            0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Stores a new socket in a client node, unless the node changed meanwhile.
static bool attach_socket(int nd, int fd) {
    table_lock lock(table_mutex_);
    if (!valid_node_locked(nd)) return false;
    nd_entry_t& entry = nd_table_->at(nd);
    if (entry.addr.sin_family != NODE_CLIENT || entry.fd >= 0) return false;
    entry.fd = fd;
    return true;
}

// ---------------------------------------------------------------- public functions

int modbus_init(int nd_count, optimization_t /*opt*/, int* extra_bytes) {
    table_lock lock(table_mutex_);
    if (nd_table_ != nullptr || nd_count <= 0) return -1;
    if (extra_bytes != nullptr) *extra_bytes = 0;
    std::unique_ptr<nd_table_t> table(new (std::nothrow) nd_table_t);
    if (table == nullptr) {
        std::printf("\nOut of memory: error initializing node table\n");
        return -1;
    }
    table->node_count = 0;
    table->free_node_count = 0;
    while (table->node_count < nd_count) {
        if (!grow_locked(*table)) {
            std::printf("\nOut of memory: error initializing node address buffer\n");
            return -1;
        }
    }
    // The start is nd_count nodes; the rest of the last chunk comes with the first growth.
    table->free_node_count -= table->node_count - nd_count;
    table->node_count = nd_count;
    nd_table_ = std::move(table);
    return nd_count;
}

int modbus_set_node_limit(int limit) {
    if (limit < 0) return -1;
    table_lock lock(table_mutex_);
    node_limit_ = limit;
    return 0;
}

int modbus_node_limit() {
    table_lock lock(table_mutex_);
    return node_limit_locked();
}

int modbus_node_count() {
    table_lock lock(table_mutex_);
    return nd_table_ == nullptr ? 0 : nd_table_->node_count;
}

int modbus_done() {
    std::unique_ptr<nd_table_t> table;
    {
        table_lock lock(table_mutex_);
        if (nd_table_ == nullptr) return -1;
        table = std::move(nd_table_);
    }
    for (int i = 0; i < table->node_count; ++i) close_socket(table->at(i).fd);
    return 0;
}

int modbus_connect(node_addr_t node_addr) {
    if (node_addr.naf != naf_tcp) return -1;
    const node_addr_tcp_t& tcp = node_addr.addr.tcp;
    struct sockaddr_in addr;
    if (sin_init_addr(&addr, tcp.host, tcp.service != nullptr ? tcp.service : "502", "tcp") < 0) {
        return -1;
    }
    table_lock lock(table_mutex_);
    const int nd = take_free_node_locked();
    if (nd < 0) return nd;
    nd_entry_t& entry = nd_table_->at(nd);
    entry.addr = addr;
    entry.addr.sin_family = NODE_CLIENT;
    entry.fd = -1;
    entry.close_on_silence = tcp.close_on_silence < 0 ? 1 : tcp.close_on_silence;
    return nd;
}

int modbus_listen(node_addr_t node_addr) {
    if (node_addr.naf != naf_tcp) return -1;
    const node_addr_tcp_t& tcp = node_addr.addr.tcp;
    const int fd = bind_socket(tcp.host, tcp.service != nullptr ? tcp.service : "502", "tcp");
    if (fd < 0) return -1;
    // Non-blocking, so that accepting a connection that has gone again never blocks.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || listen(fd, LISTEN_BACKLOG) < 0) {
        close(fd);
        return -1;
    }
    struct sockaddr_in addr;
    socklen_t length = sizeof addr;
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &length) < 0) {
        close(fd);
        return -1;
    }
    {
        table_lock lock(table_mutex_);
        const int nd = take_free_node_locked();
        if (nd >= 0) {
            nd_entry_t& entry = nd_table_->at(nd);
            entry.addr = addr;
            entry.addr.sin_family = NODE_LISTENING;
            entry.fd = fd;
            entry.close_on_silence = 0;
            return nd;
        }
    }
    close(fd);
    return -1;
}

int modbus_close(int nd) {
    int fd = -1;
    {
        table_lock lock(table_mutex_);
        if (!valid_node_locked(nd)) return -1;
        nd_entry_t& entry = nd_table_->at(nd);
        if (entry.addr.sin_family == NODE_FREE) return 0;
        fd = detach_socket_locked(entry);
        free_node_locked(entry);
    }
    close_socket(fd);
    return 0;
}

int close_connection(int nd) {
    int fd = -1;
    {
        table_lock lock(table_mutex_);
        if (!valid_node_locked(nd)) return -1;
        fd = detach_socket_locked(nd_table_->at(nd));
    }
    close_socket(fd);
    return 0;
}

int modbus_write(int nd, const uint8_t* data, size_t data_length, uint16_t transaction_id) {
    if (data == nullptr || data_length == 0 || data_length > MB_TCP_MAX_DATA_LENGTH) return -1;
    int fd = -1;
    struct sockaddr_in addr;
    struct timespec connect_timeout;
    {
        table_lock lock(table_mutex_);
        if (!valid_node_locked(nd)) return -1;
        fd = nd_table_->at(nd).fd;
        addr = nd_table_->at(nd).addr;
        connect_timeout = nd_table_->at(nd).connect_timeout;
    }
    if (fd < 0) {
        if (addr.sin_family != NODE_CLIENT) return -1;
        fd = open_client_socket(addr, connect_timeout);
        if (fd < 0) return -1;
        if (!attach_socket(nd, fd)) {
            close_socket(fd);
            return -1;
        }
    }
    uint8_t header[MB_TCP_HEADER_LENGTH] = {static_cast<uint8_t>(transaction_id >> 8),
                                            static_cast<uint8_t>(transaction_id & 0xFF),
                                            0,
                                            0,  // protocol id: Modbus
                                            static_cast<uint8_t>(data_length >> 8),
                                            static_cast<uint8_t>(data_length & 0xFF)};
    if (send_frame(fd, header, data, data_length) < 0) {
        close_connection(nd);
        return -1;
    }
    return static_cast<int>(data_length);
}

int modbus_read(int* nd, uint8_t* recv_data_ptr, uint16_t* transaction_id,
                const uint8_t* /*send_data*/, size_t /*send_length*/,
                const struct timespec* recv_timeout) {
    if (nd == nullptr || recv_data_ptr == nullptr || transaction_id == nullptr) return -1;
    const deadline_t end_time = deadline_after(recv_timeout);
    if (*nd == -1) return read_any(nd, recv_data_ptr, transaction_id, end_time);
    int fd = -1;
    sa_family_t type = NODE_FREE;
    {
        table_lock lock(table_mutex_);
        if (!valid_node_locked(*nd)) return -1;
        fd = nd_table_->at(*nd).fd;
        type = nd_table_->at(*nd).addr.sin_family;
    }
    // A listening node carries no frames; reading it would only close it.
    if (type == NODE_FREE || type == NODE_LISTENING || fd < 0) return -1;
    return read_node(*nd, fd, type, recv_data_ptr, transaction_id, end_time, false);
}

int modbus_silence_init() {
    table_lock lock(table_mutex_);
    if (nd_table_ == nullptr) return -1;
    for (int i = 0; i < nd_table_->node_count; ++i) {
        nd_entry_t& entry = nd_table_->at(i);
        if (entry.addr.sin_family == NODE_CLIENT && entry.close_on_silence > 0) {
            close_socket(detach_socket_locked(entry));  // close() of a socket never blocks here
        }
    }
    return 0;
}

// Connects with a time-out of nsec seconds (none when 0); the socket stays open either way
// and belongs to the caller. 0, or -1 with errno set (ETIMEDOUT after the time-out).
static int connect_nonb(int sockfd, const struct sockaddr* saptr, socklen_t salen, int nsec) {
    const struct timespec timeout = {nsec, 0};
    return connect_within(sockfd, saptr, salen, nsec > 0 ? &timeout : nullptr);
}

// timeout nullptr: no time-out.
static int connect_within(int sockfd, const struct sockaddr* saptr, socklen_t salen,
                          const struct timespec* timeout) {
    const int flags = fcntl(sockfd, F_GETFL);
    if (flags < 0 || fcntl(sockfd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
    int error = 0;
    // An interrupted connect goes on in the background, like one in progress.
    if (connect(sockfd, saptr, salen) < 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            error = errno;
        } else {
            const deadline_t end_time = deadline_after(timeout);
            socklen_t length = sizeof error;
            if (wait_for(sockfd, POLLOUT, end_time) < 0) {
                error = errno;
            } else if (getsockopt(sockfd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
                error = errno;
            }
        }
    }
    fcntl(sockfd, F_SETFL, flags);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int rfcPing(const char* ip, int ts) {
    static constexpr unsigned short RFC_PORT = 102;
    struct sockaddr_in addr;
    if (sin_init_dot_addr(&addr, ip, RFC_PORT) < 0) return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) {
        close(fd);
        return -1;
    }
    const int rc =
        connect_nonb(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr, ts);
    const int error = errno;
    close(fd);
    if (rc == 0) return 0;
    // Silence or no way to the host; anything else, a refusal above all, is an answer.
    if (error == ETIMEDOUT || error == EHOSTDOWN || error == EHOSTUNREACH || error == ENETUNREACH) {
        return -5;
    }
    return 0;
}

uint16_t modbus_next_transaction_id() {
    table_lock lock(table_mutex_);
    return transaction_counter_++;
}

uint16_t modbus_transaction_counter_for_test() {
    table_lock lock(table_mutex_);
    return transaction_counter_;
}

void modbus_set_transaction_counter_for_test(uint16_t next) {
    table_lock lock(table_mutex_);
    transaction_counter_ = next;
}

int modbus_set_connect_timeout(int nd, const struct timespec* timeout) {
    if (timeout == nullptr || timeout->tv_sec < 0 || timeout->tv_nsec < 0) return -1;
    table_lock lock(table_mutex_);
    if (!valid_node_locked(nd) || nd_table_->at(nd).addr.sin_family != NODE_CLIENT) return -1;
    nd_table_->at(nd).connect_timeout = *timeout;
    return 0;
}

int modbus_attach_socket_for_test(int nd, int fd) {
    if (fd < 0) return -1;
    return attach_socket(nd, fd) ? 0 : -1;
}

}  // namespace Vexlor::Protocol
