#ifndef VEXLOR_PROTOCOL_MODBUS_MB_TCP_H
#define VEXLOR_PROTOCOL_MODBUS_MB_TCP_H

// Transport level of the Modbus/TCP client layer: a process-wide table of numbered
// channels ("nodes"), each the TCP connection to one server, opened on the first
// request. Plain functions: they return a negative number on failure and never throw.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace Vexlor::Protocol {

// Every frame starts with the MBAP header: transaction id, protocol id, length.
constexpr int MB_TCP_HEADER_LENGTH = 6;
// Largest length field accepted: the bytes after the header, unit id included.
constexpr int MB_TCP_MAX_DATA_LENGTH = 262;
// A receive buffer for modbus_read: the largest frame body plus one byte, so that bytes
// a server sends beyond its own frame show up in the same read.
constexpr int MB_TCP_RECV_BUFFER_SIZE = MB_TCP_MAX_DATA_LENGTH + 1;

enum node_addr_family_t { naf_tcp = 2 };

struct node_addr_tcp_t {
    const char* host;
    const char* service;  // "502" when none
    int close_on_silence;
};

struct node_addr_t {
    node_addr_family_t naf;
    struct {
        node_addr_tcp_t tcp;
    } addr;
};

struct network_t {
    const char* name;
    node_addr_t addr;
    int nd;
    struct timespec timeout;
    uint32_t send_retries;
};

enum optimization_t { optimize_speed = 0, optimize_size = 1 };

// What modbus_connect returns when the table may not grow: as many nodes are taken as the
// limit of modbus_set_node_limit or the process's descriptor limit allows.
constexpr int MODBUS_TABLE_FULL = -2;

// Creates the node table with nd_count free nodes; -1 when it exists already. The table
// grows when every node is taken, up to the limits.
int modbus_init(int nd_count, optimization_t opt, int* extra_bytes);
// Nodes taken at once at most (0: as many as the process has descriptors); kept across
// modbus_done. 0, or -1 for a negative limit.
int modbus_set_node_limit(int limit);
// The limit in force: the one set, or the descriptor limit when that is lower or none is set.
int modbus_node_limit();
// Nodes the table holds now, taken or free; 0 without a table.
int modbus_node_count();
// Closes every node and frees the table; -1 without a table.
int modbus_done();

// Takes a free node as a client of the server named by node_addr (no traffic yet).
// Returns the node index, MODBUS_TABLE_FULL, or -1.
int modbus_connect(node_addr_t node_addr);
// Binds and listens on node_addr's host and service; returns the listening node or -1.
int modbus_listen(node_addr_t node_addr);
// Closes the node's connection and frees the node; -1 for a node outside the table.
int modbus_close(int nd);

// Sends one frame: the MBAP header for transaction_id and data_length, then data (which
// starts with the unit id). A client node without a socket connects first (2 s).
// Returns data_length, or -1 after closing the connection.
int modbus_write(int nd, const uint8_t* data, size_t data_length, uint16_t transaction_id);

// Receives one frame into recv_data_ptr (MB_TCP_RECV_BUFFER_SIZE bytes), starting with the
// unit id; stores its transaction id. With *nd >= 0 it reads that node; with *nd == -1 it
// waits on every node, accepts connections on listening nodes and reads the first node
// with data, whose index it stores in *nd. recv_timeout: none waits forever, zero does not
// wait, otherwise one deadline for the whole frame. send_data and send_length are unused.
// Returns the frame length (after the header), or -1 after closing the connection.
int modbus_read(int* nd, uint8_t* recv_data_ptr, uint16_t* transaction_id, const uint8_t* send_data,
                size_t send_length, const struct timespec* recv_timeout);

// Closes the connection of every client node that closes on silence.
int modbus_silence_init();

// Closes the node's socket, if any; the node keeps its type and reconnects on the next
// modbus_write. -1 for a node outside the table.
int close_connection(int nd);
// Reachability test: a TCP connect to port 102 of the dotted address ip, ts seconds at most.
// 0 when the host answers (a refusal counts as an answer), -5 when it does not, -1 on a
// local failure.
int rfcPing(const char* ip, int ts);

// The time a client node's connection may take to open (2 s until set); 0 or -1.
int modbus_set_connect_timeout(int nd, const struct timespec* timeout);

// The process-wide 16-bit transaction counter: 0, 1, 2, ... wrapping after 65535.
uint16_t modbus_next_transaction_id();
// For tests: the next identifier to hand out.
uint16_t modbus_transaction_counter_for_test();
void modbus_set_transaction_counter_for_test(uint16_t next);
// For tests: hands a connected socket (a socket pair, say) to a client node that has none,
// as if modbus_write had opened it; the node owns it from then on. 0, or -1 (fd not taken).
int modbus_attach_socket_for_test(int nd, int fd);

}  // namespace Vexlor::Protocol

#endif
