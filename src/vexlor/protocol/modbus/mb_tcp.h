#ifndef VEXLOR_PROTOCOL_MODBUS_MB_TCP_H
#define VEXLOR_PROTOCOL_MODBUS_MB_TCP_H

// Transport level of the Modbus/TCP client layer: a process-wide table of numbered
// channels ("nodes"), each a ModbusContext that connects to one server on its first
// request. The table holds only what must be shared: which numbers are taken, by which
// context. Plain functions: they return counts, node numbers or MbError numbers and never
// throw.

#include <vexlor/protocol/modbus/ModbusContext.h>
#include <vexlor/protocol/modbus/ModbusSeam.h>
#include <vexlor/protocol/modbus/mb_error.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

namespace Vexlor::Protocol {

// Creates the node table with nd_count free nodes (nd_count), or MB_FAILED when it exists
// already. The table grows by 64 nodes when every node is taken, up to the limits.
int modbus_init(int nd_count);
// Nodes taken at once at most (0: as many as the process has descriptors); kept across
// modbus_done. MB_OK, or MB_FAILED for a negative limit.
int modbus_set_node_limit(int limit);
// The limit in force: the one set, or the descriptor limit when that is lower or none is set.
int modbus_node_limit();
// Closes every node and frees the table; MB_FAILED without a table.
int modbus_done();

// Takes a free node as a client of the server at address (a dotted IPv4 address, as
// the controller's name resolved to) and port; no traffic yet. seam null: the library's
// own. Returns the node, MB_TABLE_FULL, or MB_FAILED (also for an address that is not a
// dotted IPv4 one: nothing is resolved here).
int modbus_connect(const char* address, uint16_t port, std::shared_ptr<ModbusSeam> seam = nullptr);
// Closes the node's connection and frees the node; MB_FAILED for a node outside the table.
int modbus_close(int nd);
// The node's context, or null for a free node or one outside the table.
std::shared_ptr<ModbusContext> modbus_context(int nd);
// Gives a taken node another seam (null: the library's own); MB_OK or MB_FAILED.
int modbus_set_seam(int nd, std::shared_ptr<ModbusSeam> seam);
// The time a node's connection may take to open (2 s until set); MB_OK or MB_FAILED.
int modbus_set_connect_timeout(int nd, const struct timespec* timeout);
// The most one whole transfer of the node may take (30 s until set), above 0; MB_OK or
// MB_FAILED.
int modbus_set_transfer_timeout(int nd, double seconds);
// Whether a write of several requests sends its first one last (off until set); MB_OK
// or MB_FAILED.
int modbus_set_first_request_last(int nd, bool last);
// The TCP keep-alive of the node's connections (none until set); MB_OK or MB_FAILED.
int modbus_set_keep_alive(int nd, const TcpTransport::KeepAlive& keepAlive);
// Where the node's requests and their round trips are counted (none until set); MB_OK or
// MB_FAILED.
int modbus_set_counters(int nd, std::shared_ptr<LinkCounters> counters);
// The transactions the node keeps in flight, 1 to MB_MAX_TRANSACTIONS (1 until set);
// MB_OK or MB_FAILED.
int modbus_set_transactions(int nd, int transactions);
// The unit id (0 to 255) the node's requests address, 1 until set; MB_OK or MB_FAILED.
int modbus_set_unit(int nd, int unit);

}  // namespace Vexlor::Protocol

#endif
