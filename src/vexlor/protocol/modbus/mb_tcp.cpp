/*
 * Hands out integer node numbers for ModbusContext objects kept in one process-wide table behind a
 * mutex. modbus_init must come first; modbus_connect then places a new context in a free node, the
 * setters look it up by number, and modbus_close or modbus_done gives it up. A look-up returns a
 * shared pointer, so a context taken out stays alive for its user after the node is freed. Links
 * are closed with the lock released.
 */
#include <arpa/inet.h>
#include <sys/resource.h>
#include <vexlor/protocol/modbus/mb_tcp.h>

#include <climits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace Vexlor::Protocol {

// Free nodes hold no context. The table grows by whole chunks of nodes.
static constexpr int NODES_PER_CHUNK = 64;

struct nd_table_t {
    std::vector<std::shared_ptr<ModbusContext>> nodes;
    // Null entries in nodes; a change of an entry between null and a context must adjust it under
    // the same lock.
    int free_node_count = 0;

    int node_count() const noexcept { return static_cast<int>(nodes.size()); }
};

// One lock for the table, shared by every channel of the process. It is never held across
// a blocking call: a node's context is taken out under it and used outside.
static std::mutex table_mutex_;
static std::unique_ptr<nd_table_t> nd_table_;
static int node_limit_ = 0;  // nodes taken at once; 0: the descriptor limit alone

using table_lock = std::lock_guard<std::mutex>;

// ---------------------------------------------------------------- node table (locked)

static std::shared_ptr<ModbusContext>* node_locked(int nd) {
    if (nd_table_ == nullptr || nd < 0 || nd >= nd_table_->node_count()) return nullptr;
    return &nd_table_->nodes[static_cast<size_t>(nd)];
}

// Adds the nodes up to the end of a chunk, a whole chunk when the last one is full.
static bool grow_locked(nd_table_t& table, int count) {
    // A resize that runs out of memory leaves the vector as it was, so the count is raised only
    // after it succeeds.
    try {
        table.nodes.resize(static_cast<size_t>(table.node_count() + count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    table.free_node_count += count;
    return true;
}

// A table of 10 nodes grows by 64 - 10 = 54 to 64; one of 64 has the remainder 0 and grows by a
// full 64.
static int chunk_rest(int node_count) { return NODES_PER_CHUNK - node_count % NODES_PER_CHUNK; }

// Every taken node may hold a socket: more than the process's descriptors cannot be used.
static int descriptor_limit() {
    struct rlimit limit;
    // A failed query or a value beyond int counts as no limit, which keeps the cast below in
    // range.
    if (getrlimit(RLIMIT_NOFILE, &limit) < 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(limit.rlim_cur);
}

static int node_limit_locked() {
    const int descriptors = descriptor_limit();
    // With 1024 descriptors, a set limit of 100 gives 100, while 0 or 5000 gives 1024.
    return node_limit_ > 0 && node_limit_ < descriptors ? node_limit_ : descriptors;
}

// The first free node in index order, now given its context; the table grows when none
// is free. MB_TABLE_FULL at the limit, MB_FAILED without a table or memory.
static int take_free_node_locked(std::shared_ptr<ModbusContext> context) {
    nd_table_t* table = nd_table_.get();
    if (table == nullptr) return MB_FAILED;
    // Taken nodes are counted, not the table's size, so a lowered limit blocks new nodes but
    // leaves those already taken.
    if (table->node_count() - table->free_node_count >= node_limit_locked()) return MB_TABLE_FULL;
    if (table->free_node_count <= 0 && !grow_locked(*table, chunk_rest(table->node_count())))
        return MB_FAILED;
    for (int i = 0; i < table->node_count(); ++i) {
        std::shared_ptr<ModbusContext>& node = table->nodes[static_cast<size_t>(i)];
        if (node == nullptr) {
            node = std::move(context);
            --table->free_node_count;
            return i;
        }
    }
    // Reached only when the count claims a free node that the table lacks; 0 makes the next call
    // grow the table.
    table->free_node_count = 0;
    return MB_FAILED;
}

// ---------------------------------------------------------------- public functions

int modbus_init(int nd_count) {
    table_lock lock(table_mutex_);
    if (nd_table_ != nullptr || nd_count <= 0) return MB_FAILED;
    std::unique_ptr<nd_table_t> table(new (std::nothrow) nd_table_t);
    if (table == nullptr || !grow_locked(*table, nd_count)) return MB_FAILED;
    // Published only once it has its nodes, so a failed call leaves no table behind and may be
    // repeated.
    nd_table_ = std::move(table);
    return nd_count;
}

int modbus_set_node_limit(int limit) {
    if (limit < 0) return MB_FAILED;
    table_lock lock(table_mutex_);
    node_limit_ = limit;
    return MB_OK;
}

int modbus_node_limit() {
    table_lock lock(table_mutex_);
    return node_limit_locked();
}

int modbus_done() {
    // The table leaves the global under the lock, so new look-ups fail at once, while the links
    // are closed after the lock is released.
    std::unique_ptr<nd_table_t> table;
    {
        table_lock lock(table_mutex_);
        if (nd_table_ == nullptr) return MB_FAILED;
        table = std::move(nd_table_);
    }
    for (const std::shared_ptr<ModbusContext>& node : table->nodes) {
        if (node != nullptr) node->closeLink();
    }
    return MB_OK;
}

int modbus_connect(const char* address, uint16_t port, std::shared_ptr<ModbusSeam> seam) {
    struct in_addr parsed;
    if (address == nullptr || inet_pton(AF_INET, address, &parsed) != 1) return MB_FAILED;
    std::shared_ptr<ModbusContext> context;
    try {
        context = std::make_shared<ModbusContext>(address, port, std::move(seam));
    } catch (const std::bad_alloc&) {
        return MB_FAILED;
    }
    table_lock lock(table_mutex_);
    return take_free_node_locked(std::move(context));
}

int modbus_close(int nd) {
    std::shared_ptr<ModbusContext> context;
    {
        table_lock lock(table_mutex_);
        std::shared_ptr<ModbusContext>* node = node_locked(nd);
        if (node == nullptr) return MB_FAILED;
        // Closing a node that is already free succeeds and must not raise the free count again.
        if (*node == nullptr) return MB_OK;
        // The move leaves the entry null, which marks the node free: another connect may take nd
        // before this link is closed.
        context = std::move(*node);
        ++nd_table_->free_node_count;
    }
    context->closeLink();
    return MB_OK;
}

std::shared_ptr<ModbusContext> modbus_context(int nd) {
    table_lock lock(table_mutex_);
    std::shared_ptr<ModbusContext>* node = node_locked(nd);
    // A copy of the pointer, so a concurrent modbus_close cannot destroy the context while the
    // caller holds it.
    return node != nullptr ? *node : nullptr;
}

int modbus_set_seam(int nd, std::shared_ptr<ModbusSeam> seam) {
    const std::shared_ptr<ModbusContext> context = modbus_context(nd);
    if (context == nullptr) return MB_FAILED;
    context->setSeam(std::move(seam));
    return MB_OK;
}

int modbus_set_connect_timeout(int nd, const struct timespec* timeout) {
    if (timeout == nullptr || timeout->tv_sec < 0 || timeout->tv_nsec < 0) return MB_FAILED;
    const std::shared_ptr<ModbusContext> context = modbus_context(nd);
    if (context == nullptr) return MB_FAILED;
    // 2 s and 500000000 ns become 2.5.
    context->setConnectTimeout(static_cast<double>(timeout->tv_sec) +
                               static_cast<double>(timeout->tv_nsec) / 1e9);
    return MB_OK;
}

int modbus_set_transfer_timeout(int nd, double seconds) {
    // The negated test also refuses NaN, which a test for seconds <= 0 would let through.
    if (!(seconds > 0)) return MB_FAILED;
    const std::shared_ptr<ModbusContext> context = modbus_context(nd);
    if (context == nullptr) return MB_FAILED;
    context->setTransferTimeout(seconds);
    return MB_OK;
}

int modbus_set_first_request_last(int nd, bool last) {
    const std::shared_ptr<ModbusContext> context = modbus_context(nd);
    if (context == nullptr) return MB_FAILED;
    context->setFirstRequestLast(last);
    return MB_OK;
}

int modbus_set_keep_alive(int nd, const TcpTransport::KeepAlive& keepAlive) {
    const std::shared_ptr<ModbusContext> context = modbus_context(nd);
    if (context == nullptr) return MB_FAILED;
    context->setKeepAlive(keepAlive);
    return MB_OK;
}

int modbus_set_counters(int nd, std::shared_ptr<LinkCounters> counters) {
    const std::shared_ptr<ModbusContext> context = modbus_context(nd);
    if (context == nullptr) return MB_FAILED;
    context->setCounters(std::move(counters));
    return MB_OK;
}

int modbus_set_transactions(int nd, int transactions) {
    if (transactions < 1 || transactions > MB_MAX_TRANSACTIONS) return MB_FAILED;
    const std::shared_ptr<ModbusContext> context = modbus_context(nd);
    if (context == nullptr) return MB_FAILED;
    context->setTransactions(transactions);
    return MB_OK;
}

int modbus_set_unit(int nd, int unit) {
    if (unit < 0 || unit > 0xFF) return MB_FAILED;
    const std::shared_ptr<ModbusContext> context = modbus_context(nd);
    if (context == nullptr) return MB_FAILED;
    context->setUnit(static_cast<uint8_t>(unit));
    return MB_OK;
}

}  // namespace Vexlor::Protocol
